// Runs the end-to-end tests, or says why they cannot run here (exit code 77: skipped).
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { installed, missingPrerequisite } from "./harness.mjs";

const missing = missingPrerequisite();
if (missing) {
  console.log(`SKIPPED: ${missing}`);
  process.exit(77);
}
const here = dirname(fileURLToPath(import.meta.url));
// The page's tests meet the web font's host stalled and answering in a network of their own, which
// takes root; elsewhere they run on this machine's network and those tests report themselves skipped.
const fontHostNetwork = join(here, "..", "..", "tests", "e2e-tools", "font-host-network.sh");
const ownNetwork = process.getuid?.() === 0 && ["unshare", "ip", "openssl"].every(installed);
// A hang guard for each file and each test, generous for a machine under load: a file takes
// 10 to 40 seconds.
const nodeTest = (file) => [process.execPath, "--test", "--test-timeout=120000", join(here, file)];
const runs = [nodeTest("bridge.e2e.mjs"), ownNetwork ? [fontHostNetwork, ...nodeTest("page.e2e.mjs")] : nodeTest("page.e2e.mjs")];
let status = 0;
for (const [program, ...args] of runs) {
  const result = spawnSync(program, args, { stdio: "inherit" });
  if (result.status !== 0) status = result.status ?? 1;
}
process.exit(status);
