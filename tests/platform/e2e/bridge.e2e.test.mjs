// End-to-end test of the page bridge in a real browser: Debian's chromium, headless,
// driven by playwright-core, against the bridge test server (tools/bridge).
//
//   BRIDGE_TEST_SERVER=<build>/tools/bridge_test_server node --test bridge.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import http from "node:http";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBinary = process.env.BRIDGE_TEST_SERVER;
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
// Waits are stretched in sanitizer builds (cmake/DezeTargets.cmake sets the figure).
const waitScale = Number(process.env.DEZE_TEST_WAIT_SCALE || "1");

let server;
let root;
let context;
let tempHome;

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(serverBinary, [path.join(here, "page")], { stdio: ["pipe", "pipe", "inherit"] });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error("test server exited early: " + code)));
    const lines = readline.createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      if (line.startsWith("ROOT "))
        resolve({ child, root: line.slice(5) });
    });
  });
}

// A raw request, so that Host, Origin and ".." reach the server exactly as written.
function rawRequest({ method = "GET", pathName, headers = {}, body }) {
  const url = new URL(root);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port: url.port, method, path: pathName, headers }, (response) => {
      let text = "";
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: text }));
    });
    request.on("error", reject);
    if (body !== undefined)
      request.write(body);
    request.end();
  });
}

before(async () => {
  assert.ok(serverBinary, "BRIDGE_TEST_SERVER must name the bridge_test_server binary");
  ({ child: server, root } = await startServer());

  tempHome = mkdtempSync(path.join(tmpdir(), "bridge-e2e-"));
  context = await chromium.launchPersistentContext(path.join(tempHome, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--no-proxy-server"],
    env: { ...process.env, HOME: tempHome, XDG_CACHE_HOME: path.join(tempHome, "cache"), XDG_CONFIG_HOME: path.join(tempHome, "config") },
  });
});

after(async () => {
  if (context)
    await context.close();
  if (server) {
    server.removeAllListeners("exit");
    server.stdin.end();
    await new Promise((resolve) => {
      const timer = setTimeout(() => { server.kill("SIGKILL"); resolve(); }, 10000);
      server.on("exit", () => { clearTimeout(timer); resolve(); });
    });
  }
  if (tempHome)
    rmSync(tempHome, { recursive: true, force: true });
});

test("a page served by the bridge calls natives, exchanges events and reads a resource", async () => {
  const page = await context.newPage();
  const response = await page.goto(root + "index.html");
  assert.equal(response.status(), 200);

  await page.waitForFunction(() => window.testResults && window.testResults.done, null, { timeout: 30000 * waitScale });
  const results = await page.evaluate(() => window.testResults);

  assert.equal(results.error, undefined);
  assert.equal(results.vendor, "Deze Audio");
  assert.deepEqual(results.functions, ["echo", "slowDouble", "emitTestEvent", "bump", "bumpCount", "reportResults"]);
  assert.deepEqual(results.echo, { ok: true, args: [1, "two", { three: 3 }] });
  assert.deepEqual(results.slow, { ok: true, value: 42 });
  assert.equal(results.unknown.ok, false);
  assert.match(results.unknown.error, /noSuchFunction/);
  assert.deepEqual(results.event, { n: 7 });
  assert.deepEqual(results.roundTrip, { text: "hi" });
  assert.deepEqual(results.juceStyle, { ok: true, args: ["juce"] });
  assert.equal(results.resource, "hello from the UI folder");
  assert.equal(await page.textContent("#status"), "bridge ok");
  await page.close();
});

test("events sent before the page listens for them reach its first listener, in order, and none overtakes them", async () => {
  const page = await context.newPage();
  await page.goto(root + "index.html");
  await page.waitForFunction(() => window.testResults && window.testResults.done, null, { timeout: 30000 * waitScale });
  const heard = await page.evaluate(async () => {
    const backend = window.__JUCE__.backend;
    const emit = window.__JUCE__.getNativeFunction("emitTestEvent");
    // One stream carries every event in order: once the marker is heard, the early ones are in.
    const marker = new Promise((resolve) => backend.addEventListener("marker", resolve));
    await emit({ name: "early", payload: { n: 1 } });
    await emit({ name: "early", payload: { n: 2 } });
    await emit({ name: "marker", payload: {} });
    await marker;
    const heard = [];
    backend.addEventListener("early", (p) => heard.push(p.n));
    await emit({ name: "early", payload: { n: 3 } });
    // Bounds a hang only: the newest event is heard at once when the early ones were kept.
    for (let turns = 0; heard.length < 3 && turns < 500; ++turns)
      await new Promise((resolve) => setTimeout(resolve, 20));
    return heard;
  });
  assert.deepEqual(heard, [1, 2, 3]);
  await page.close();
});

test("a listener added after others have heard an event gets its newest message once, then the later ones", async () => {
  const page = await context.newPage();
  await page.goto(root + "index.html");
  await page.waitForFunction(() => window.testResults && window.testResults.done, null, { timeout: 30000 * waitScale });
  const heard = await page.evaluate(async () => {
    const backend = window.__JUCE__.backend;
    const emit = window.__JUCE__.getNativeFunction("emitTestEvent");
    const first = [], late = [];
    const until = async (fn) => {
      // Bounds a hang only.
      for (let turns = 0; !fn() && turns < 500; ++turns)
        await new Promise((resolve) => setTimeout(resolve, 20));
    };
    backend.addEventListener("state", (p) => first.push(p.n));
    await emit({ name: "state", payload: { n: 1 } });
    await emit({ name: "state", payload: { n: 2 } });
    await until(() => first.length === 2);
    // A script that comes late (the page's main one, say) listens once the pushes are past.
    backend.addEventListener("state", (p) => late.push(p.n));
    await until(() => late.length === 1);
    await emit({ name: "state", payload: { n: 3 } });
    await until(() => late.length === 2 && first.length === 3);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { first, late };
  });
  assert.deepEqual(heard, { first: [1, 2, 3], late: [2, 3] });
  await page.close();
});

test("a page of another origin cannot reach the bridge", async () => {
  const port = new URL(root).port;
  const page = await context.newPage();
  // Same port, other host name: another origin, refused outright.
  const foreign = await page.goto(root.replace("127.0.0.1", "localhost") + "index.html");
  assert.equal(foreign.status(), 403);

  // From that origin, a no-cors POST that would change state on the native side.
  await page.evaluate(async ({ target }) => {
    await fetch(target + "__bridge__/call/bump", { method: "POST", mode: "no-cors", body: "[]" }).catch(() => {});
    await fetch(target + "__bridge__/event", { method: "POST", mode: "no-cors", body: JSON.stringify({ eventId: "pageSaid", payload: {} }) }).catch(() => {});
  }, { target: root });

  const count = await rawRequest({ method: "POST", pathName: new URL(root).pathname + "__bridge__/call/bumpCount", body: "[]",
                                   headers: { Host: "127.0.0.1:" + port, "Content-Type": "application/json" } });
  assert.equal(count.status, 200);
  assert.equal(count.body, "0");
  await page.close();
});

test("requests without the secret, with a foreign Host or Origin, or with '..' are refused", async () => {
  const url = new URL(root);
  const host = "127.0.0.1:" + url.port;
  const secretRoot = url.pathname;
  const cases = [
    { what: "no secret", pathName: "/index.html", status: 404 },
    { what: "wrong secret", pathName: "/0123456789abcdef0123456789abcdef/index.html", status: 404 },
    { what: "dot-dot", pathName: secretRoot + "../index.html", status: 404 },
    { what: "dot-dot inside", pathName: secretRoot + "data/../index.html", status: 404 },
    { what: "encoded dot-dot", pathName: secretRoot + "%2e%2e/index.html", status: 404 },
    { what: "foreign Host", pathName: secretRoot + "index.html", headers: { Host: "evil.example:" + url.port }, status: 403 },
    { what: "foreign Origin", pathName: secretRoot + "index.html", headers: { Origin: "http://evil.example" }, status: 403 },
    { what: "native call from a foreign Origin", method: "POST", pathName: secretRoot + "__bridge__/call/bump", body: "[]",
      headers: { Origin: "http://evil.example" }, status: 403 },
  ];
  for (const c of cases) {
    const response = await rawRequest({ method: c.method, pathName: c.pathName, body: c.body, headers: { Host: host, ...c.headers } });
    assert.equal(response.status, c.status, c.what);
    assert.equal(response.headers["access-control-allow-origin"], undefined, c.what);
  }

  const good = await rawRequest({ pathName: secretRoot + "data/hello.txt", headers: { Host: host } });
  assert.equal(good.status, 200);
  assert.equal(good.body, "hello from the UI folder");
});
