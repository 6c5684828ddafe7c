// Runs the end-to-end tests, or says why they cannot run here (exit code 77: skipped).
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missingPrerequisite } from "./harness.mjs";

const missing = missingPrerequisite();
if (missing) {
  console.log(`SKIPPED: ${missing}`);
  process.exit(77);
}
const here = dirname(fileURLToPath(import.meta.url));
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", "--test-timeout=60000", join(here, "bridge.e2e.mjs"), join(here, "page.e2e.mjs")], {
  stdio: "inherit",
});
process.exit(result.status ?? 1);
