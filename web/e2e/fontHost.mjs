// The web font's host as the page meets it online: one that holds every connection without a word,
// and one that serves the font. Both stand at 127.0.0.9:443, where the network of
// tests/e2e-tools/font-host-network.sh puts cdn.jsdelivr.net; run.mjs starts the page's tests in
// that network when it can.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpsServer } from "node:https";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const IN_FONT_HOST_NETWORK = process.env.ZERKAVO_FONT_HOST_NETWORK === "inside";
const ADDRESS = "127.0.0.9";
const SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// The two style sheets the page asks for, in the order it asks for them.
const SHEETS = [
  ["/gh/orioncactus/pretendard@v1.3.9/dist/web/variable/pretendardvariable-jp-dynamic-subset.min.css", "Pretendard JP Variable"],
  ["/gh/orioncactus/pretendard@v1.3.9/dist/web/variable/pretendardvariable-dynamic-subset.min.css", "Pretendard Variable"],
];
export const SHEET_PATHS = SHEETS.map(([path]) => path);

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(443, ADDRESS, resolve);
  });
}

// A host that accepts every connection and never answers, as a firewall or portal that holds them.
export async function stallFontHost() {
  const held = new Set();
  let connections = 0;
  const server = createServer((socket) => {
    connections += 1;
    held.add(socket);
    socket.on("error", () => {});
    socket.once("close", () => held.delete(socket));
  });
  await listen(server);
  return {
    connections: () => connections,
    close: () =>
      new Promise((resolve) => {
        for (const socket of held) socket.destroy();
        server.close(resolve);
      }),
  };
}

// A certificate for cdn.jsdelivr.net from a test authority that this network's trust store takes
// in beside the system's: the store is a copy of the system's bundle with the authority appended,
// bound over the bundle, which only this test's mount namespace sees.
let certificate = null;
function fontHostCertificate() {
  if (certificate) return certificate;
  const dir = mkdtempSync(join(tmpdir(), "zerkavo-font-host-"));
  try {
    const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
    const key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
    openssl("req", "-x509", ...key, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Zerkavo e2e font host authority",
      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
    openssl("req", ...key, "-keyout", "host.key", "-out", "host.csr", "-subj", "/CN=cdn.jsdelivr.net");
    writeFileSync(join(dir, "host.ext"), "subjectAltName=DNS:cdn.jsdelivr.net\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl("x509", "-req", "-in", "host.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
      "-extfile", "host.ext", "-out", "host.crt");
    const bundle = join(dir, "ca-certificates.crt");
    writeFileSync(bundle, Buffer.concat([readFileSync(SYSTEM_CA_BUNDLE), Buffer.from("\n"), readFileSync(join(dir, "ca.crt"))]));
    execFileSync("mount", ["--bind", bundle, SYSTEM_CA_BUNDLE]);
    certificate = { key: readFileSync(join(dir, "host.key")), cert: readFileSync(join(dir, "host.crt")) };
    return certificate;
  } finally {
    rmSync(dir, { recursive: true, force: true }); // the bound bundle stays reachable through its mount
  }
}

// A host that serves both style sheets, each with one @font-face of its family whose font is
// `fontFile`, and the font itself. `requests()` lists the paths asked for, in order.
export async function serveFontHost(fontFile) {
  const font = readFileSync(fontFile);
  const requests = [];
  const server = createHttpsServer(fontHostCertificate(), (request, response) => {
    requests.push(request.url);
    const sheet = SHEETS.find(([path]) => path === request.url);
    if (sheet) {
      const body = `@font-face { font-family: "${sheet[1]}"; font-weight: 45 920; src: url("/e2e/font.ttf") format("truetype"); }\n`;
      return response.writeHead(200, { "Content-Type": "text/css", "Access-Control-Allow-Origin": "*" }).end(body);
    }
    if (request.url === "/e2e/font.ttf") {
      return response.writeHead(200, { "Content-Type": "font/ttf", "Access-Control-Allow-Origin": "*" }).end(font);
    }
    response.writeHead(404).end();
  });
  await listen(server);
  return {
    requests: () => [...requests],
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
