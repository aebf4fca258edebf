// The catalog pane of the "Deze Sampler" page in headless chromium, against the editor in its
// own process over a generated catalog: a search fills the sound list, a result loads into
// layer A from the local catalog service and sounds from the page's keyboard, and the
// inspirer fills both layers.
//   SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test <this file>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";

let home, root, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "sampler-catalog-" + step + ".png") });
}

function patchSnapshot() {
  return page.evaluate(() => window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")());
}

before(async () => {
  for (const name of ["SAMPLER_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "sampler-catalog-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  const cache = path.join(maker, "Cache");
  mkdirSync(cache, { recursive: true });
  const soundCount = 3000;
  execFileSync(process.env.MAKE_CATALOG, ["--out", path.join(cache, "catalog.db"), "--sounds", String(soundCount),
                                          "--tonal-one-shots", "--browser-texts"]);
  writeFileSync(path.join(cache, "catalog_version.json"), JSON.stringify({ version: "1" }));

  // Every catalog sound's preview address serves one short tone (a WAV under the ".mp3"
  // name: the layer load reads the bytes by their header).
  const served = path.join(home, "served-sounds");
  mkdirSync(served);
  const tone = path.join(home, "tone.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1.0", "sine", "330", "vol", "0.5"]);
  for (let id = 1; id <= soundCount + 200; ++id) symlinkSync(tone, path.join(served, id + ".mp3"));
  const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", served], process.env);
  const serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: serviceUrl, mediaEndpoint: serviceUrl }));

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  const editor = startProcess(process.env.SAMPLER_EDITOR_HOST, ["--play"], env);
  root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(root + "index.html?v=e2e");
  await page.waitForFunction(() => window.samplerPage && document.querySelector("#patchName").textContent !== "—");
});

after(async () => {
  await cleanUp();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a search fills the list, a result loads into layer A and the keyboard plays it", async () => {
  await page.waitForFunction(() => /sounds/.test(document.querySelector("#catalogStatus").textContent));
  await page.waitForFunction(() => document.querySelectorAll("#searchPack option").length > 1);
  await page.locator("#searchGo").click();
  await page.waitForFunction(() => document.querySelectorAll("#soundList li").length > 0);
  await shot("1-searched");

  const first = page.locator("#soundList li").first();
  const title = await first.locator(".name").textContent();
  await first.locator("button", { hasText: "A" }).click();
  await page.waitForFunction((t) => document.querySelector("#layer0 .title").textContent === t, title);
  const patch = await patchSnapshot();
  assert.equal(patch.layers[0].title, title);

  const voices = page.evaluate(() => new Promise((resolve) => {
    let most = 0;
    window.__JUCE__.backend.addEventListener("hostStateChange", (s) => {
      most = Math.max(most, s.activeVoices || 0);
      if (s.activeVoices === 1) resolve(1);
    });
    setTimeout(() => resolve("no voice within 10 s; most " + most), 10000);
  }));
  const key = page.locator("#keyboard .key[data-note='60']");
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
  await page.mouse.down();
  assert.equal(await voices, 1);
  await shot("2-playing");
  await page.mouse.up();

  // The text and category are kept with the page's state.
  await page.fill("#searchText", "pad");
  await page.locator("#searchGo").click();
  await page.waitForTimeout(600);
  const saved = JSON.parse(await page.evaluate(() => window.__JUCE__.getNativeFunction("loadPluginInstanceState")()));
  assert.equal(saved.search.query, "pad");
});

test("the inspirer fills both layers with catalog sounds", async () => {
  await page.selectOption("#searchCategory", "lush_pads");
  await page.locator("#inspire").click();
  await page.waitForSelector("#message[data-kind=ok]:text('Inspired')");
  await page.waitForFunction(() => document.querySelector("#patchName").textContent !== "");
  const patch = await patchSnapshot();
  assert.ok(patch.layers[0].soundId, "layer A holds a sound");
  assert.ok(patch.layers[1].soundId, "layer B holds a sound");
  assert.notEqual(patch.layers[0].soundId, patch.layers[1].soundId);
  await shot("3-inspired");
  const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(size.w <= 1180 && size.h <= 800, "no scrolling: " + JSON.stringify(size));
  assert.deepEqual(problems, []);
});
