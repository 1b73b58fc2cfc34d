// Stand-in for marvolin-page-server while the embedded table is not built: serves desktop/src
// (and the fonts from node_modules) on loopback with the program's path resolution and the
// page security policy, so that the page tests see the same origin rules as in the program.
// Files that desktop/src lacks (generated pages) come from MARVOLIN_PAGES_DIR when it is set.
import { createHash, randomBytes } from "node:crypto";
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const desktopDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const srcDir = join(desktopDir, "src");
const fontDir = join(desktopDir, "node_modules", "@fontsource-variable");
const sourceSans = join(fontDir, "source-sans-3", "files", "source-sans-3-latin-wght-normal.woff2");
const schibsted = join(fontDir, "schibsted-grotesk", "files", "schibsted-grotesk-latin-wght-normal.woff2");
const fonts = {
  "/fonts/sourcesans-400.woff2": sourceSans,
  "/fonts/sourcesans-600.woff2": sourceSans,
  "/fonts/schibsted-500.woff2": schibsted,
  "/fonts/schibsted-700.woff2": schibsted,
};

const POLICY = [
  ["default-src", "'self'"],
  ["connect-src", "ipc:", "http://ipc.localhost"],
  ["img-src", "'self'", "data:"],
  ["style-src", "'self'", "'unsafe-inline'"],
  ["script-src", "'self'"],
];

const TYPES = { html: "text/html", js: "text/javascript", css: "text/css", woff2: "font/woff2" };

function readFile(file) {
  try {
    return statSync(file).isFile() ? readFileSync(file) : null;
  } catch {
    return null;
  }
}

function readAsset(key) {
  if (fonts[key]) {
    return readFile(fonts[key]);
  }
  const parts = key.split("/").slice(1);
  const pagesDir = process.env.MARVOLIN_PAGES_DIR;
  return readFile(join(srcDir, ...parts)) ?? (pagesDir ? readFile(join(pagesDir, ...parts)) : null);
}

function sha256Source(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

// The path the program's resolver would look up, with its fallbacks; null when none is found.
function resolve(url) {
  let path = url.split(/[?#]/, 1)[0].replace(/\/$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    return null;
  }
  path = path === "" ? "index.html" : path.replace(/^\//, "");
  const parts = path.split(/[/\\]/);
  if (parts.includes("..")) {
    return null;
  }
  path = parts.join("/");
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
    const bytes = readAsset(`/${candidate}`);
    if (bytes) {
      return { key: `/${candidate}`, bytes };
    }
  }
  return null;
}

function withPolicy(html) {
  const nonces = { script: [], style: [] };
  let text = html.replace(/HOST_(SCRIPT|STYLE)_NONCE_PLACEHOLDER/g, (_, kind) => {
    const nonce = randomBytes(8).readBigUInt64BE().toString();
    nonces[kind.toLowerCase()].push(`'nonce-${nonce}'`);
    return nonce;
  });
  const scriptHashes = ["/i18n.js", "/main.js"]
    .map(readAsset)
    .filter(Boolean)
    .map(sha256Source);
  for (const [, attrs, body] of text.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (!/\ssrc=/.test(attrs)) {
      scriptHashes.push(sha256Source(Buffer.from(body)));
    }
  }
  const extra = { "script-src": [...nonces.script, ...scriptHashes], "style-src": nonces.style };
  const directives = POLICY.map(([name, ...sources]) => {
    const added = extra[name] ?? [];
    return [name, ...sources, ...added].join(" ");
  });
  return { text, policy: directives.join("; ") };
}

function handle(request, response) {
  const found = resolve(request.url);
  if (!found) {
    response.writeHead(404).end();
    return;
  }
  const type = TYPES[found.key.split(".").pop()] ?? "application/octet-stream";
  if (type === "text/html") {
    const { text, policy } = withPolicy(found.bytes.toString("utf8"));
    response.writeHead(200, { "Content-Type": type, "Content-Security-Policy": policy });
    response.end(text);
    return;
  }
  response.writeHead(200, { "Content-Type": type });
  response.end(found.bytes);
}

// Resolves with {url, close()} once the server listens on an ephemeral loopback port.
export function startStandinServer() {
  const server = createServer(handle);
  return new Promise((resolvePromise, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolvePromise({
        url: `http://127.0.0.1:${port}/`,
        close: () =>
          new Promise((done) => {
            server.close(() => done());
            server.closeAllConnections();
          }),
      });
    });
  });
}
