// The page of "Deze Loops" in a real browser against a real editor: the editor runs in its
// own process (tools/editor_host) on a private X display with a generated catalog installed,
// sounds come from the local catalog service on 127.0.0.1, and Debian's chromium, headless,
// driven by playwright-core, uses the page as a person would: search, load a loop into
// lane 1, start it, see it playing. A screenshot goes to the test artifacts.
//
//   LOOPS_EDITOR_HOST=<build>/tools/loops_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog LOOPS_UI_DIR=<src>/loops/ui \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test loops.page.e2e.test.mjs
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const artifacts = process.env.BRIDGE_ARTIFACTS_DIR || path.join(tmpdir(), "bridge-artifacts");
const children = [];
let browser;
let home;

// Starts a program and resolves with the first stdout line that `match` accepts.
function startAndRead(binary, args, env, match) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env, stdio: ["pipe", "pipe", "inherit"] });
    children.push(child);
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(path.basename(binary) + " exited early: " + code)));
    const lines = readline.createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const value = match(line);
      if (value)
        resolve(value);
    });
  });
}

after(async () => {
  if (browser)
    await browser.close();
  for (const child of children) {
    child.removeAllListeners("exit");
    child.stdin.end();
    child.kill("SIGTERM");
  }
  if (home)
    rmSync(home, { recursive: true, force: true });
});

test("a person searches, loads a loop into lane 1 and starts it", { timeout: 240000 }, async () => {
  for (const name of ["LOOPS_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG", "LOOPS_UI_DIR"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  // A sandboxed home: a generated catalog installed, updates pointed at a closed port, the
  // media host at the local service.
  home = mkdtempSync(path.join(tmpdir(), "loops-page-e2e-"));
  const sounds = path.join(home, "served-sounds");
  mkdirSync(sounds);
  const service = await startAndRead(process.env.CATALOG_SERVICE, ["--sounds", sounds], process.env,
                                     (line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  execFileSync(process.env.MAKE_CATALOG, ["--out", path.join(maker, "Cache", "catalog.db"), "--sounds", "1600", "--peaks", "1000"]);
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/", mediaEndpoint: service }));

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), DAZO_VOZOVA_UI_DIR: process.env.LOOPS_UI_DIR };
  const root = await startAndRead(process.env.LOOPS_EDITOR_HOST, [], env,
                                  (line) => (line.startsWith("root ") ? line.slice(5).trim() : null));

  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server"],
    env: { ...process.env, HOME: home },
  });
  const page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(root + "index.html?v=e2e");

  // The page's own check: its status call reached the plug-in and the catalog is ready.
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  assert.match(await page.textContent("#nativeStatus"), /^[1-9][0-9]* loops in the catalog$/);

  // Search the generated catalog.
  await page.fill("#query", "");
  await page.click("#searchForm button[type=submit]");
  await page.waitForSelector("#results li", { timeout: 60000 });
  const first = page.locator("#results li").first();
  const soundId = await first.getAttribute("data-sound-id");
  assert.ok(Number(soundId) > 0);

  // The loop the catalog names, served as MP3 by the local service.
  const wav = path.join(home, "loop.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4", "sine", "220", "vol", "0.5"]);
  execFileSync("lame", ["--quiet", "-b", "192", wav, path.join(sounds, soundId + ".mp3")]);

  // Load it into lane 1: the lane shows the loop from the next full state push.
  await first.locator("button[data-lane='0']").click();
  await page.waitForFunction(() => {
    const title = document.querySelector("#lanes .lane .title");
    return title && !title.classList.contains("muted");
  }, null, { timeout: 60000 });

  // Start it: the next "hostStateChange" shows lane 1 playing.
  await page.locator("#lanes .lane").first().locator("[data-act=play]").click();
  await page.waitForFunction(() => (document.body.dataset.lanesPlaying || "").startsWith("1"), null, { timeout: 30000 });
  const state = await page.evaluate(() => window.dezePage.state());
  assert.equal(state.tracks[0].soundId, soundId);
  assert.equal(state.tracks[0].isPlaying, true);

  await page.screenshot({ path: path.join(artifacts, "loops-page-e2e.png") });
  assert.deepEqual(problems, []);
});
