// The pieces the browser tests of the "Deze Loops" page share: a sandboxed home with a
// generated catalog, the local catalog service on 127.0.0.1 serving sound files, the editor
// in its own process (tools/editor_host) on the test's X display, and headless chromium.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
export const artifacts = process.env.BRIDGE_ARTIFACTS_DIR || path.join(tmpdir(), "bridge-artifacts");

const cleanups = [];

export async function cleanUp() {
  while (cleanups.length)
    await cleanups.pop()();
}

// A child process whose stdout lines are read in order: `next(match)` resolves with the
// first line from now on that `match` accepts.
export function startProcess(binary, args, env) {
  const child = spawn(binary, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  let exited = null;
  child.on("exit", (code, signal) => {
    exited = code === null ? signal : code;
    while (waiting.length)
      waiting.shift().reject(new Error(path.basename(binary) + " exited: " + exited));
  });
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    for (let i = 0; i < waiting.length; ++i) {
      const value = waiting[i].match(line);
      if (value) {
        waiting.splice(i, 1)[0].resolve(value);
        return;
      }
    }
  });
  const proc = {
    child,
    next(match) {
      return new Promise((resolve, reject) => {
        if (exited !== null)
          return reject(new Error(path.basename(binary) + " exited: " + exited));
        waiting.push({ match, resolve, reject });
      });
    },
    command(line, match) {
      const answer = proc.next(match);
      child.stdin.write(line + "\n");
      return answer;
    },
    stop() {
      if (exited !== null)
        return Promise.resolve();
      return new Promise((resolve) => {
        child.once("exit", resolve);
        child.stdin.end();
        setTimeout(() => child.kill("SIGKILL"), 10000).unref();
      });
    },
  };
  cleanups.push(() => proc.stop());
  return proc;
}

const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);

export function requireEnvironment(assert) {
  for (const name of ["LOOPS_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG", "LOOPS_UI_DIR", "TESTHOST", "LOOPS_VST3_MODULE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
}

// A home with settings pointing the media host (and, when given, the catalog service) at
// the local service; `catalog` false leaves the catalog to be downloaded.
export async function makeHome({ catalog = true, serviceArgs = [] } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), "loops-page-e2e-"));
  cleanups.push(() => rmSync(home, { recursive: true, force: true }));
  const sounds = path.join(home, "served-sounds");
  mkdirSync(sounds);
  const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", sounds, ...serviceArgs], process.env);
  const serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  if (catalog)
    execFileSync(process.env.MAKE_CATALOG,
                 ["--out", path.join(maker, "Cache", "catalog.db"), "--sounds", "1600", "--peaks", "1000"]);
  writeFileSync(path.join(maker, "settings.json"), JSON.stringify({
    autoUpdateCatalog: false,
    catalogEndpoint: catalog ? "http://127.0.0.1:9/" : serviceUrl,
    mediaEndpoint: serviceUrl,
  }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), DAZO_VOZOVA_UI_DIR: process.env.LOOPS_UI_DIR };
  return { home, sounds, serviceUrl, env };
}

// A media host on 127.0.0.1 in this process, serving the sound files of `h.sounds` under
// "/_media/sounds/<id>.mp3" as the catalog's addresses name them; ids in `slow` answer after
// `slowMs`, ids in `failing` answer HTTP 500. The home's settings are pointed at it (the
// editor reads them when it starts). `closedAddress()` resolves with an address on a port
// nothing listens on (an unreachable host).
export async function startMediaHost(h, { slowMs = 4000 } = {}) {
  const slow = new Set(), failing = new Set();
  const server = http.createServer((request, response) => {
    const m = /\/_media\/sounds\/([\w-]+)\.mp3$/.exec(request.url || "");
    const file = m ? path.join(h.sounds, m[1] + ".mp3") : "";
    const answer = () => {
      if (m && failing.has(m[1])) {
        response.writeHead(500, { "Content-Type": "text/plain", "Content-Length": 14 });
        response.end("internal error");
      } else if (file && existsSync(file)) {
        const body = readFileSync(file);
        response.writeHead(200, { "Content-Type": "audio/mpeg", "Content-Length": body.length });
        response.end(body);
      } else {
        response.writeHead(404, { "Content-Type": "text/plain", "Content-Length": 9 });
        response.end("not found");
      }
    };
    if (m && slow.has(m[1])) setTimeout(answer, slowMs);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  cleanups.push(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  const url = "http://127.0.0.1:" + server.address().port;
  const settingsFile = path.join(h.home, ".config", "Deze Audio", "settings.json");
  writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(readFileSync(settingsFile, "utf8")), mediaEndpoint: url }));
  return {
    url, slow, failing,
    async closedAddress(id) {
      const probe = http.createServer();
      await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
      const port = probe.address().port;
      await new Promise((resolve) => probe.close(resolve));
      return "http://127.0.0.1:" + port + "/_media/sounds/" + id + ".mp3";
    },
  };
}

// A press as a person makes it: the pointer moves onto the element, goes down, stays about
// 120 ms, comes up.
export async function press(page, locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (!box) throw new Error("nothing to press: " + locator);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
}

// The processes the given one started (their pids), from /proc.
export function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync("/proc/" + entry + "/stat", "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push({ pid: Number(entry), cmdline: readFileSync("/proc/" + entry + "/cmdline", "utf8").replace(/\0/g, " ") });
    } catch (e) { /* gone meanwhile */ }
  }
  return out;
}

// The editor in its own process; resolves with it and its page root.
export async function startEditor(h, args = []) {
  const editor = startProcess(process.env.LOOPS_EDITOR_HOST, args, h.env);
  const root = await editor.next(rootLine);
  return { editor, root, reopen: () => editor.command("reopen", rootLine) };
}

export async function openBrowser(home) {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server"],
    env: { ...process.env, HOME: home },
  });
  cleanups.push(() => browser.close());
  return browser;
}

// A 4 s stereo loop as MP3 under the id the catalog names, as the media host serves it.
export function serveLoop(h, soundId, frequency) {
  const wav = path.join(h.home, "loop-" + soundId + ".wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4", "sine", String(frequency), "vol", "0.5"]);
  execFileSync("lame", ["--quiet", "-b", "192", wav, path.join(h.sounds, soundId + ".mp3")]);
}

// The samples of a PCM WAV file as channels of floats.
export function readWav(file) {
  const b = readFileSync(file);
  let pos = 12, channels = 0, bits = 0, rate = 0, data = null;
  while (pos + 8 <= b.length) {
    const id = b.toString("ascii", pos, pos + 4), size = b.readUInt32LE(pos + 4);
    if (id === "fmt ") {
      channels = b.readUInt16LE(pos + 10);
      rate = b.readUInt32LE(pos + 12);
      bits = b.readUInt16LE(pos + 22);
    } else if (id === "data") {
      data = b.subarray(pos + 8, pos + 8 + size);
    }
    pos += 8 + size + (size & 1);
  }
  const bytes = bits / 8, frames = Math.floor(data.length / (bytes * channels));
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let f = 0; f < frames; ++f)
    for (let c = 0; c < channels; ++c) {
      const at = (f * channels + c) * bytes;
      out[c][f] = bits === 24 ? data.readIntLE(at, 3) / 8388608 : bits === 16 ? data.readInt16LE(at) / 32768 : data.readFloatLE(at);
    }
  return { rate, bits, channels: out };
}

export function rms(samples, from, to) {
  let sum = 0;
  for (let i = from; i < to; ++i)
    sum += samples[i] * samples[i];
  return Math.sqrt(sum / Math.max(1, to - from));
}

// Waits until `predicate`, run in the page (it may be async), gives a truthy value.
// Playwright's waitForFunction takes a returned promise itself as a truthy answer, so an
// async predicate there would not wait at all.
export async function pageUntil(page, predicate, arg, { timeout = 30000 } = {}) {
  for (const end = Date.now() + timeout; ; await page.waitForTimeout(100)) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + predicate.toString().slice(0, 160));
  }
}

// The Loops page's engine state as a full push asked for now shows it: asked twice, each
// push awaited (a push already on its way when the first is asked for may show less than
// the calls made before it), so everything the page sent before has been applied.
export async function loopsFullPushState(page) {
  for (let round = 0; round < 2; ++round) {
    const pushes = await page.evaluate(() => {
      window.__JUCE__.backend.emitEvent("requestHostState", {});
      return window.dezePage.pushes;
    });
    await page.waitForFunction((n) => window.dezePage.pushes > n, pushes, { timeout: 10000 });
  }
  return page.evaluate(() => window.dezePage.state());
}

// Holds the page's scripts whose address matches `pattern` until the plug-in has answered the
// page's read of its saved state, as a loaded machine can deliver them: the page's main script
// has asked for its state before the later modules ran. Call before the page's goto.
export async function holdScriptsUntilStateRead(page, pattern) {
  let read;
  const answered = new Promise((resolve) => { read = resolve; });
  page.on("requestfinished", (r) => { if (r.url().includes("/__bridge__/call/loadPluginInstanceState")) read(); });
  await page.route(pattern, async (route) => {
    await answered;
    await route.continue();
  });
}
