// The real launcher in its real web view, driven through WebKitGTK's WebDriver under a virtual
// X display of its own.
import { execFile, execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PNG } from "pngjs";
import { WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

export const LAUNCHER = process.env.ZERKAVO_LAUNCHER;
const SUBREAPER = process.env.ZERKAVO_SUBREAPER;

// Whether a program of that name is on the search path.
export function installed(tool) {
  return spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
}

// Why the tests cannot run here, or null when they can.
export function missingPrerequisite() {
  if (!LAUNCHER) return "ZERKAVO_LAUNCHER does not name the launcher";
  if (!SUBREAPER) return "ZERKAVO_SUBREAPER does not name the tests' subreaper";
  for (const tool of ["Xvfb", "WebKitWebDriver"]) {
    if (!installed(tool)) return `${tool} is not installed`;
  }
  return null;
}

// A package as the maker ships it: a ZIP with the extension's manifest (of `version`) in CSXS,
// and a page of `filler` bytes, so that it arrives in several chunks.
export function makePackage(bundleId, filler, version = "2.4.1") {
  const dir = mkdtempSync(join(tmpdir(), "zerkavo-zxp-"));
  mkdirSync(join(dir, "panel", "CSXS"), { recursive: true });
  writeFileSync(
    join(dir, "panel", "CSXS", "manifest.xml"),
    `<?xml version="1.0"?>\n<ExtensionManifest ExtensionBundleId="${bundleId}" ExtensionBundleVersion="${version}" Version="7.0"/>\n`,
  );
  writeFileSync(join(dir, "panel", "index.html"), "<!doctype html>" + "x".repeat(filler));
  execFileSync("zip", ["-q", "-0", "-r", join(dir, "panel.zxp"), "."], { cwd: join(dir, "panel") });
  const bytes = readFileSync(join(dir, "panel.zxp"));
  rmSync(dir, { recursive: true, force: true });
  return bytes;
}

// What the e2e pages navigate away to.
export const FOREIGN_PAGE = "<!doctype html><title>elsewhere</title><p>not the launcher</p>";

// A web server on 127.0.0.1: `answer(path)` gives [content type, body] for a path it knows, or a
// function that answers the response itself, and nothing for one it does not (404). Resolves to
// { base, close }.
export async function serve(answer) {
  const server = createHttpServer((request, response) => {
    const found = answer(request.url);
    if (!found) return response.writeHead(404).end();
    if (typeof found === "function") return found(response);
    const [type, body] = found;
    response.writeHead(200, { "Content-Type": type, "Content-Length": Buffer.byteLength(body) });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

// An answer for `serve` that sends `bytes` in pieces of 1,000, one every 50 ms, so that a download
// of them is still running seconds later; it stops when the client hangs up.
export function trickle(bytes) {
  return (response) => {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    let sent = 0;
    const timer = setInterval(() => {
      response.write(bytes.subarray(sent, sent + 1000));
      sent += 1000;
      if (sent >= bytes.length) {
        clearInterval(timer);
        response.end();
      }
    }, 50);
    response.once("close", () => clearInterval(timer));
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A program together with everything it starts, however far from it: stopping it resolves only
// once the last of them has ended, so nothing still writes into the test's folders.
class ProcessTree {
  constructor(program, args, options) {
    this.process = spawn(SUBREAPER, [program, ...args], options);
    this.ended = new Promise((resolve) => {
      this.process.once("exit", resolve);
      this.process.once("error", resolve);
    });
  }

  stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill("SIGTERM");
    return this.ended;
  }
}

// A fresh Xvfb that picks its own display number; rejects when none can start.
function startDisplay() {
  const xvfb = new ProcessTree("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let number = "";
    let errors = "";
    let settled = false;
    const fail = (why) => {
      if (settled) return;
      settled = true;
      xvfb.stop().then(() => reject(new Error(`${why}: ${errors}`)));
    };
    xvfb.process.stderr.on("data", (chunk) => (errors += chunk));
    xvfb.process.stdio[3].on("data", (chunk) => {
      number += chunk;
      if (settled || !number.includes("\n")) return;
      settled = true;
      resolve({ tree: xvfb, name: `:${number.trim()}` });
    });
    xvfb.process.once("exit", (code) => fail(`Xvfb ended with ${code}`));
    setTimeout(() => fail("Xvfb did not start"), 10000).unref();
  });
}

// Calls `check` every 100 ms until it gives something truthy, and resolves with that; rejects
// when `check` throws or `timeout` ms pass first. `what` names what is awaited: a text, or a
// function that gives one when the time is up, to tell what was seen last.
export async function until(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function waitForDriver(port, driver) {
  return until("WebKitWebDriver to answer", async () => {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driver.exitCode}`);
    try {
      return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
    } catch {
      return false; // not listening yet
    }
  });
}

// A PNG image as { width, height, at(x, y) → [r, g, b] }.
function pixelsOf(bytes) {
  const png = PNG.sync.read(bytes);
  return {
    width: png.width,
    height: png.height,
    at(x, y) {
      if (x < 0 || y < 0 || x >= png.width || y >= png.height) throw new RangeError(`(${x}, ${y}) is off the image`);
      const start = (png.width * y + x) * 4;
      return [png.data[start], png.data[start + 1], png.data[start + 2]];
    },
  };
}

// One pixel in the view's bottom right corner that changes at every call.
const NEXT_FRAME = `
  let pixel = document.getElementById("zerkavo-e2e-frame");
  if (!pixel) {
    pixel = document.createElement("div");
    pixel.id = "zerkavo-e2e-frame";
    pixel.style.cssText = "position: fixed; right: 0; bottom: 0; width: 1px; height: 1px; z-index: 2147483647; pointer-events: none";
    document.body.append(pixel);
  }
  pixel.style.background = pixel.style.background === "black" ? "white" : "black";
  return true;`;

export class Launcher {
  // Starts the display, the driver and, through the driver's session, the launcher itself, with
  // `env` added to its environment.
  static async start(env = {}) {
    const launcher = new Launcher();
    try {
      await launcher.#start(env);
    } catch (error) {
      await launcher.stop();
      throw error;
    }
    return launcher;
  }

  home = mkdtempSync(join(tmpdir(), "zerkavo-e2e-"));
  output = "";
  #display = null;
  #driver = null;
  session = null;

  async #start(extraEnv) {
    this.#display = await startDisplay();
    for (const dir of ["data", "cache", "config"]) mkdirSync(join(this.home, dir));
    const env = {
      ...process.env,
      DISPLAY: this.#display.name,
      GDK_BACKEND: "x11",
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, "data"),
      XDG_CACHE_HOME: join(this.home, "cache"),
      XDG_CONFIG_HOME: join(this.home, "config"),
      NO_COLOR: "1",
      NO_PROXY: "127.0.0.1,localhost",
      no_proxy: "127.0.0.1,localhost",
      // The driver's children inherit it: the launcher then hands its web view to the session.
      ZERKAVO_WEBDRIVER: "1",
      ...extraEnv,
    };
    for (const name of ["WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "ZERKAVO_LOG", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"]) {
      delete env[name];
    }
    const port = await freePort();
    this.#driver = new ProcessTree("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    for (const stream of [this.#driver.process.stdout, this.#driver.process.stderr]) {
      stream.on("data", (chunk) => (this.output += chunk));
    }
    await waitForDriver(port, this.#driver.process);

    const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
    const capabilities = new Map([["webkitgtk:browserOptions", { binary: LAUNCHER, args: [] }]]);
    this.session = await WebDriver.createSession(executor, capabilities);
    await this.session.manage().setTimeouts({ script: 20000 });
  }

  // Runs `body` (the text of an async function of `args`) in the page and returns what it
  // resolves with; a rejection comes back as { rejected: String(error) }.
  async inPage(body, ...args) {
    return this.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
       (async (...args) => { ${body} })(...args).then(done, (error) => done({ rejected: String(error) }));`,
      ...args,
    );
  }

  // One call through the page's bridge: { value } or { rejected }.
  invoke(cmd, args) {
    return this.inPage(
      `const [cmd, callArgs] = args;
       return { value: await window.__ZERKAVO_BRIDGE__.invoke(cmd, callArgs) };`,
      cmd,
      args,
    );
  }

  // The web view as it is drawn now: { width, height, at(x, y) → [r, g, b] }, in CSS pixels.
  // The driver answers with the next frame the view presents, and a view with nothing to change
  // presents none: until the answer comes, the page's last pixel, which no test reads, changes.
  async screenshot() {
    let taken = null;
    const shot = this.session.takeScreenshot().then((data) => (taken = data));
    shot.catch(() => {}); // raced below, where a failure is thrown
    while (taken === null) {
      await this.inPage(NEXT_FRAME);
      await Promise.race([shot, new Promise((resolve) => setTimeout(resolve, 100))]);
    }
    return pixelsOf(Buffer.from(taken, "base64"));
  }

  // The whole screen of the launcher's display as the X server holds it, in its pixels: what a
  // person sees, without asking the web view or its driver. The window is at the screen's origin.
  async screen() {
    const png = await new Promise((resolve, reject) =>
      execFile("import", ["-display", this.#display.name, "-window", "root", "png:-"], { encoding: "buffer", maxBuffer: 64 << 20 },
        (error, stdout) => (error ? reject(error) : resolve(stdout))),
    );
    return pixelsOf(png);
  }

  // The launcher processes running on this test's home folder, with their arguments and
  // environment as the system reports them.
  processes() {
    const found = [];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (readlinkSync(`/proc/${entry}/exe`) !== LAUNCHER) continue;
        const environment = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").filter(Boolean);
        if (!environment.includes(`HOME=${this.home}`)) continue;
        const state = readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1][0];
        if (state === "Z") continue;
        const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter(Boolean);
        found.push({ pid: Number(entry), argv, environment: environment.sort() });
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return found;
  }

  async stop() {
    // After a restart the driver has lost its browser; it need not answer then.
    if (this.session) {
      const gone = new Promise((resolve) => setTimeout(resolve, 5000).unref());
      await Promise.race([this.session.quit().catch(() => {}), gone]);
    }
    // The launcher, one that restarted itself and their web view's helper processes all end with
    // the driver's tree; the display goes last, as they draw on it.
    await this.#driver?.stop();
    await this.#display?.tree.stop();
    rmSync(this.home, { recursive: true, force: true });
  }
}
