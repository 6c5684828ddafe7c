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
const files = ["bridge.e2e.mjs", "page.e2e.mjs"].map((file) => join(here, file));
// A hang guard for each file and each test, generous for a machine under load: a file takes
// 10 to 40 seconds.
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", "--test-timeout=120000", ...files], {
  stdio: "inherit",
});
process.exit(result.status ?? 1);
