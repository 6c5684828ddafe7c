// The page's calls, events and refusals in the launcher's real window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Launcher } from "./harness.mjs";

const BUNDLE_ID = "com.zerkavo.e2e.panel";

// A package as the maker ships it: a ZIP with the extension's manifest in CSXS.
function makePackage() {
  const dir = mkdtempSync(join(tmpdir(), "zerkavo-zxp-"));
  mkdirSync(join(dir, "panel", "CSXS"), { recursive: true });
  writeFileSync(
    join(dir, "panel", "CSXS", "manifest.xml"),
    `<?xml version="1.0"?>\n<ExtensionManifest ExtensionBundleId="${BUNDLE_ID}" ExtensionBundleVersion="2.4.1" Version="7.0"/>\n`,
  );
  // Large enough to arrive in several chunks.
  writeFileSync(join(dir, "panel", "index.html"), "<!doctype html>" + "x".repeat(600000));
  execFileSync("zip", ["-q", "-0", "-r", join(dir, "panel.zxp"), "."], { cwd: join(dir, "panel") });
  const bytes = readFileSync(join(dir, "panel.zxp"));
  rmSync(dir, { recursive: true, force: true });
  return bytes;
}

describe("the launcher's page bridge", () => {
  let launcher;
  let server;
  let base;
  const zxp = makePackage();
  const catalogue = {
    schemaVersion: 1,
    plugins: [
      {
        id: BUNDLE_ID,
        name: "E2E Panel",
        hostApp: "premiere",
        latestVersion: "2.4.1",
        zxpUrl: "",
        sha256: createHash("sha256").update(zxp).digest("hex"),
        someFutureKey: true,
      },
    ],
  };

  before(async () => {
    server = createServer((request, response) => {
      if (request.url === "/catalogue.json") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify(catalogue));
      } else if (request.url === "/panel.zxp") {
        response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": zxp.length });
        response.end(zxp);
      } else if (request.url === "/foreign.html") {
        response.writeHead(200, { "Content-Type": "text/html" });
        response.end("<!doctype html><title>elsewhere</title><p>not the launcher</p>");
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${server.address().port}`;
    catalogue.plugins[0].zxpUrl = `${base}/panel.zxp`;
    launcher = await Launcher.start();
  });

  after(async () => {
    try {
      await launcher?.stop();
    } finally {
      server?.close();
    }
  });

  it("shows the launcher's page and answers its version", async () => {
    assert.equal(await launcher.session.getCurrentUrl(), "zerkavo://localhost/index.html");
    assert.deepEqual(await launcher.invoke("plugin:app|version", {}), { value: "0.3.13" });
  });

  it("fetches the catalogue from a local server", async () => {
    const answer = await launcher.invoke("fetch_manifest", { url: `${base}/catalogue.json` });
    assert.deepEqual(answer, {
      value: {
        schemaVersion: 1,
        plugins: [
          {
            id: BUNDLE_ID,
            name: "E2E Panel",
            icon: null,
            description: null,
            hostApp: "premiere",
            minHostVersion: null,
            latestVersion: "2.4.1",
            zxpUrl: `${base}/panel.zxp`,
            sha256: catalogue.plugins[0].sha256,
            changelogUrl: null,
          },
        ],
      },
    });
  });

  it("delivers an install's progress events in order, then its answer", async () => {
    const seen = await launcher.inPage(
      `const [bundleId, zxpUrl, sha256] = args;
       const bridge = window.__ZERKAVO_BRIDGE__;
       const log = [];
       const handler = bridge.registerCallback((event) => log.push({ event: event.event, payload: event.payload }), false);
       const eventId = await bridge.invoke("plugin:event|listen", { event: "plugin:install-progress", target: { kind: "Any" }, handler });
       const answer = await bridge.invoke("install_plugin", { bundleId, zxpUrl, expectedSha256: sha256, scope: "user" });
       log.push({ answer });
       await bridge.invoke("plugin:event|unlisten", { event: "plugin:install-progress", eventId });
       return log;`,
      BUNDLE_ID,
      `${base}/panel.zxp`,
      catalogue.plugins[0].sha256,
    );
    const answer = seen.pop();
    const installPath = join(launcher.home, "Library/Application Support/Adobe/CEP/extensions", BUNDLE_ID);
    assert.deepEqual(answer, { answer: { bundleId: BUNDLE_ID, version: "2.4.1", installPath } });
    assert.ok(existsSync(join(installPath, "CSXS", "manifest.xml")));

    const phases = seen.map(({ payload }) => payload.phase);
    assert.ok(seen.every(({ event, payload }) => event === "plugin:install-progress" && payload.bundleId === BUNDLE_ID));
    const firstVerifying = phases.indexOf("verifying");
    assert.ok(firstVerifying >= 1, phases.join());
    assert.ok(phases.slice(0, firstVerifying).every((phase) => phase === "downloading"), phases.join());
    assert.deepEqual(phases.slice(firstVerifying), ["verifying", "installing", "done"]);
    const downloaded = seen.slice(0, firstVerifying).map(({ payload }) => payload.bytesDone);
    assert.deepEqual(downloaded, [...downloaded].sort((a, b) => a - b));
    assert.equal(seen[firstVerifying - 1].payload.bytesDone, zxp.length);
    assert.equal(seen[firstVerifying - 1].payload.bytesTotal, zxp.length);
  });

  it("passes the shell's refusal and argument texts to the page unchanged", async () => {
    assert.deepEqual(await launcher.invoke("fetch_manifestx", {}), { rejected: "Command fetch_manifestx not found" });
    assert.deepEqual(await launcher.invoke("install_plugin", {}), {
      rejected: "invalid args `bundleId` for command `install_plugin`: command install_plugin missing required key bundleId",
    });
    assert.deepEqual(await launcher.invoke("plugin:dialog|confirm", {}), {
      rejected: "Command plugin:dialog|confirm not allowed by ACL",
    });
    assert.deepEqual(await launcher.invoke("plugin:updater|download", {}), {
      rejected: "invalid args `rid` for command `download`: command download missing required key rid",
    });
    assert.deepEqual(await launcher.invoke("cancel_install", { bundleId: BUNDLE_ID }), { value: false });
    // Raw bytes reach the command as they are.
    const bytes = await launcher.inPage(
      `try { return { value: await window.__ZERKAVO_BRIDGE__.invoke("fetch_manifest", new Uint8Array([123, 125])) }; }
       catch (error) { return { rejected: error }; }`,
    );
    assert.deepEqual(bytes, {
      rejected:
        "invalid args `url` for command `fetch_manifest`: command fetch_manifest expected a value for key url but the IPC call used a bytes payload",
    });
  });

  it("drops a call with a wrong invoke key without an answer", async () => {
    const raw = await launcher.inPage(
      `const reply = await window.webkit.messageHandlers.zerkavo.postMessage({ cmd: "plugin:app|version", key: "00ff", json: "{}" });
       return { type: typeof reply };`,
    );
    assert.deepEqual(raw, { type: "undefined" });
    const refusal = /ERROR zerkavo_shell::gate: the invoke key of a request for `plugin:app\|version` did not match/;
    const output = await launcher.outputMatching(refusal);
    assert.match(output, refusal);
    assert.doesNotMatch(output, /00ff/);
  });

  it("refuses every call of a foreign page", async () => {
    await launcher.session.get(`${base}/foreign.html`);
    assert.equal(await launcher.session.getCurrentUrl(), `${base}/foreign.html`);
    assert.deepEqual(await launcher.invoke("plugin:app|version", {}), {
      rejected: "Command plugin:app|version not allowed by ACL",
    });
    assert.deepEqual(await launcher.invoke("install_plugin", { bundleId: "x", zxpUrl: `${base}/panel.zxp` }), {
      rejected: "Command install_plugin not allowed by ACL",
    });
    assert.deepEqual(await launcher.invoke("plugin:process|restart", {}), {
      rejected: "Command plugin:process|restart not allowed by ACL",
    });
  });

  it("restarts as the same program with the same arguments and environment", async () => {
    await launcher.session.get("zerkavo://localhost/index.html");
    const [before] = launcher.processes();
    assert.ok(before, "the launcher is not running");
    // The session ends with the process, so the script may not report back.
    await launcher.session
      .executeScript(`window.__ZERKAVO_BRIDGE__.invoke("plugin:process|restart", {});`)
      .catch(() => {});
    let after = [];
    for (let attempt = 0; attempt < 100; attempt += 1) {
      after = launcher.processes();
      if (after.length === 1 && after[0].pid !== before.pid) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(after.length, 1, JSON.stringify(after.map(({ pid }) => pid)));
    assert.notEqual(after[0].pid, before.pid);
    assert.deepEqual(after[0].argv, before.argv);
    assert.deepEqual(after[0].environment, before.environment);
  });
});
