// The page's calls, events and refusals in the launcher's real window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawn } from "node:child_process";
import { writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { FOREIGN_PAGE, Launcher, makePackage, serve, until } from "./harness.mjs";

const BUNDLE_ID = "com.zerkavo.e2e.panel";
const APP_PAGE = "zerkavo://localhost/index.html";
const DROP_FILE = process.env.ZERKAVO_DROP_FILE;

// What a hostile frame tries: the app page's way of handing a call on (an event on its own
// document) and a direct post to the message handler, for a launcher command and a built-in
// one, without a key and with a key-shaped text. It reports what it saw to the top page.
function frameProbe(kind, hitUrl) {
  return `(async () => {
    const report = { kind, bridge: typeof window.__ZERKAVO_BRIDGE__, webkit: typeof window.webkit, answers: [] };
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.zerkavo;
    report.handler = typeof handler;
    document.addEventListener("zerkavo:answer", (event) => report.answers.push(String(event.detail)));
    const calls = [["fetch_manifest", { url: ${JSON.stringify(hitUrl)} }], ["plugin:app|version", {}]];
    for (const [cmd, args] of calls) {
      for (const key of [undefined, "${"5".repeat(64)}"]) {
        const json = JSON.stringify(args);
        document.dispatchEvent(new CustomEvent("zerkavo:call", { detail: JSON.stringify({ id: 7, cmd, key, json }) }));
        if (handler) {
          try {
            report.answers.push(String(await handler.postMessage({ cmd, key, json })));
          } catch (error) {
            report.answers.push(String(error));
          }
        }
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    parent.postMessage({ probe: report }, "*");
  })();`.replace("kind,", `kind: ${JSON.stringify(kind)},`);
}

// Run in a top-level page: one bridge call while setters and getters on Object.prototype and
// listeners on the bridge's document events watch for anything shaped like an invoke key.
const KEY_PROBE = `
  const [cmd] = args;
  const found = [];
  const keyShaped = /[0-9a-f]{64}/i;
  let inside = false;
  const look = (where, value) => {
    if (inside) return;
    inside = true;
    try {
      let text;
      try { text = typeof value === "string" ? value : JSON.stringify(value); } catch { text = String(value); }
      if (keyShaped.test(String(text))) found.push(where);
    } finally {
      inside = false;
    }
  };
  const names = ["key", "cmd", "json", "bytes", "id", "reply", "detail", "toJSON", "then"];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { look("get " + name, this); return undefined; },
      set(value) {
        look("set " + name, value);
        look("set " + name + " on", this);
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  const onCall = (event) => look("call event", event.detail);
  const onAnswer = (event) => look("answer event", event.detail);
  document.addEventListener("zerkavo:call", onCall, true);
  document.addEventListener("zerkavo:answer", onAnswer, true);
  const bridge = window.__ZERKAVO_BRIDGE__;
  let answer;
  try {
    answer = { value: await bridge.invoke(cmd, {}) };
  } catch (error) {
    answer = { rejected: String(error) };
  } finally {
    for (const name of names) delete Object.prototype[name];
    document.removeEventListener("zerkavo:call", onCall, true);
    document.removeEventListener("zerkavo:answer", onAnswer, true);
  }
  for (const name of Object.getOwnPropertyNames(bridge)) look("bridge." + name, String(bridge[name]));
  look("window", Object.getOwnPropertyNames(window).filter((name) => name.startsWith("__")));
  return { answer, found, frozen: Object.isFrozen(bridge), webkit: typeof window.webkit };`;

describe("the launcher's page bridge", () => {
  let launcher;
  let server;
  let base;
  let hits = 0;
  const zxp = makePackage(BUNDLE_ID, 600000);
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
    server = await serve((path) => {
      switch (path) {
        case "/catalogue.json":
          return ["application/json", JSON.stringify(catalogue)];
        case "/panel.zxp":
          return ["application/octet-stream", zxp];
        case "/hit":
          hits += 1;
          return ["application/json", "{}"];
        case "/frame.html":
          return ["text/html", `<!doctype html><script>${frameProbe("http", `${base}/hit`)}</script>`];
        case "/foreign.html":
          return ["text/html", FOREIGN_PAGE];
      }
    });
    base = server.base;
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

  it("gives no script of the page a way to the handler, so no call can carry a key of its own", async () => {
    const raw = await launcher.inPage(
      `return { webkit: typeof window.webkit, bridge: typeof window.__ZERKAVO_BRIDGE__ };`,
    );
    assert.deepEqual(raw, { webkit: "undefined", bridge: "object" });
  });

  it("reads names whole and keeps page text out of the log's structure", async () => {
    const before = launcher.output.length;
    // A lone surrogate cannot travel as UTF-8: the answer writes it as its JSON escape.
    const cases = [
      ["fetch_manifest\u0000x", "Command fetch_manifest\u0000x not found"],
      ["plugin:app|version\u0000junk", "Command plugin:app|version\u0000junk not allowed by ACL"],
      ["fetch_manifest\nERROR zerkavo_shell::gate: forged", "Command fetch_manifest\nERROR zerkavo_shell::gate: forged not found"],
      ["plugin:app|version\udfffjunk", "Command plugin:app|version\\udfffjunk not allowed by ACL"],
      ["fetch_manifest\ud800-no-such-command", "Command fetch_manifest\\ud800-no-such-command not found"],
      ["a\ud800b", "Command a\\ud800b not found"],
    ];
    for (const [cmd, text] of cases) {
      // As code units, since the driver's JSON would not carry a lone surrogate as it is.
      const units = Array.from({ length: cmd.length }, (_, at) => cmd.charCodeAt(at));
      const answer = await launcher.inPage(
        `return { value: await window.__ZERKAVO_BRIDGE__.invoke(String.fromCharCode(...args[0]), {}) };`,
        units,
      );
      assert.deepEqual(answer, { rejected: text }, JSON.stringify(cmd));
    }
    assert.doesNotMatch(launcher.output.slice(before), /forged/);
  });

  it("refuses argument text with a lone surrogate instead of reading it cut short", async () => {
    // Cut at the surrogate, the text would read as the empty object.
    const answer = await launcher.inPage(`
      const id = 424242;
      const answered = new Promise((resolve) => {
        document.addEventListener("zerkavo:answer", function heard(event) {
          const answer = JSON.parse(event.detail);
          if (answer.id !== id) return;
          document.removeEventListener("zerkavo:answer", heard);
          resolve(JSON.parse(answer.reply));
        });
      });
      const json = "{}" + String.fromCharCode(0xd800);
      document.dispatchEvent(new CustomEvent("zerkavo:call", { detail: JSON.stringify({ id, cmd: "plugin:app|version", json }) }));
      return answered;`);
    assert.deepEqual(answer, { ok: false, error: "the arguments of command plugin:app|version are not JSON" });
  });

  it("hides the invoke key from every script of the app page", async () => {
    const seen = await launcher.inPage(KEY_PROBE, "plugin:app|version");
    assert.deepEqual(seen, { answer: { value: "0.3.13" }, found: [], frozen: true, webkit: "undefined" });
  });

  it("runs nothing for a frame inside the app page, of any kind", async () => {
    const before = launcher.output.length;
    const reports = await launcher.inPage(
      `const [probes, httpFrame] = args;
       const reports = {};
       const topAnswers = [];
       const onAnswer = (event) => topAnswers.push(String(event.detail));
       document.addEventListener("zerkavo:answer", onAnswer);
       const all = new Promise((resolve) => {
         window.addEventListener("message", (event) => {
           if (!event.data || !event.data.probe) return;
           reports[event.data.probe.kind] = event.data.probe;
           if (Object.keys(reports).length === 4) resolve();
         });
         setTimeout(resolve, 15000);
       });
       const frames = [];
       const add = (set) => {
         const frame = document.createElement("iframe");
         set(frame);
         document.body.appendChild(frame);
         frames.push(frame);
         return frame;
       };
       add((frame) => (frame.src = httpFrame));
       add((frame) => (frame.src = "data:text/html," + encodeURIComponent("<script>" + probes.data + "</script>")));
       add((frame) => (frame.srcdoc = "<script>" + probes.srcdoc + "</script>"));
       const blank = add(() => {});
       blank.contentWindow.eval(probes.blank);
       await all;
       document.removeEventListener("zerkavo:answer", onAnswer);
       for (const frame of frames) frame.remove();
       return { reports, topAnswers };`,
      {
        data: frameProbe("data", `${base}/hit`),
        srcdoc: frameProbe("srcdoc", `${base}/hit`),
        blank: frameProbe("blank", `${base}/hit`),
      },
      `${base}/frame.html`,
    );
    for (const kind of ["http", "data", "srcdoc", "blank"]) {
      assert.deepEqual(
        reports.reports[kind],
        { kind, bridge: "undefined", webkit: "undefined", answers: [], handler: "undefined" },
        kind,
      );
    }
    assert.deepEqual(reports.topAnswers, []);
    assert.equal(hits, 0, "a frame's fetch_manifest reached the local server");
    assert.doesNotMatch(launcher.output.slice(before), /zerkavo_shell::(gate|bridge)/);
  });

  it("takes a file dropped on the window and leaves the page where it is", async (t) => {
    if (!DROP_FILE) {
      t.skip("ZERKAVO_DROP_FILE does not name the drop helper");
      return;
    }
    await launcher.inPage(
      `window.__dragSeen = [];
       for (const type of ["dragenter", "dragover", "dragleave", "drop"]) {
         document.addEventListener(type, () => window.__dragSeen.push(type), true);
       }
       return true;`,
    );
    const { x, y, width, height } = await launcher.session.manage().window().getRect();
    const [running] = launcher.processes();
    const display = running.environment.find((entry) => entry.startsWith("DISPLAY=")).slice("DISPLAY=".length);
    const file = join(launcher.home, "dropped.txt");
    writeFileSync(file, "a file someone dropped");
    const helper = spawn(DROP_FILE, [file, String(x + Math.floor(width / 2)), String(y + Math.floor(height / 2))], {
      env: { ...process.env, DISPLAY: display, GDK_BACKEND: "x11" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let errors = "";
    helper.stderr.on("data", (chunk) => (errors += chunk));
    const code = await new Promise((resolve) => helper.once("exit", resolve));
    assert.equal(code, 0, `the drop did not complete: ${errors}`);
    assert.equal(await launcher.session.getCurrentUrl(), APP_PAGE);
    assert.deepEqual(await launcher.inPage(`return window.__dragSeen;`), []);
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
    // Its bridge works as the app page's does, and nothing it can see holds a key.
    const seen = await launcher.inPage(KEY_PROBE, "fetch_manifest");
    assert.deepEqual(seen, {
      answer: { rejected: "Command fetch_manifest not allowed by ACL" },
      found: [],
      frozen: true,
      webkit: "undefined",
    });
  });

  it("restarts as the same program with the same arguments and environment", async () => {
    await launcher.session.get(APP_PAGE);
    const [before] = launcher.processes();
    assert.ok(before, "the launcher is not running");
    // The session ends with the process, so the script may not report back.
    await launcher.session
      .executeScript(`window.__ZERKAVO_BRIDGE__.invoke("plugin:process|restart", {});`)
      .catch(() => {});
    let after = [];
    await until(
      () => `one launcher with a new process id (running: ${JSON.stringify(after.map(({ pid }) => pid))})`,
      () => {
        after = launcher.processes();
        return after.length === 1 && after[0].pid !== before.pid;
      },
    );
    assert.equal(after.length, 1, JSON.stringify(after.map(({ pid }) => pid)));
    assert.notEqual(after[0].pid, before.pid);
    assert.deepEqual(after[0].argv, before.argv);
    assert.deepEqual(after[0].environment, before.environment);
  });
});
