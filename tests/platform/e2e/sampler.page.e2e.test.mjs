// The page of "Deze Sampler" in a real browser against a real editor: the editor runs in its
// own process (tools/sampler_editor_host) on a private X display, and Debian's chromium,
// headless, driven by playwright-core, uses the page as a person would. Each step leaves a
// screenshot "sampler-page-<step>.png" in the test artifacts.
//
//   SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test sampler.page.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";

let home, editor, root, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "sampler-page-" + step + ".png") });
}

function patchSnapshot() {
  return page.evaluate(() => window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")());
}

async function openPage() {
  const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  p.on("pageerror", (e) => problems.push(String(e)));
  await p.goto(root + "index.html?v=e2e");
  await p.waitForFunction(() => window.samplerPage && document.querySelector("#patchName").textContent !== "—");
  return p;
}

before(async () => {
  assert.ok(process.env.SAMPLER_EDITOR_HOST, "SAMPLER_EDITOR_HOST must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "sampler-page-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/",
                                 mediaEndpoint: "http://127.0.0.1:9/" }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  editor = startProcess(process.env.SAMPLER_EDITOR_HOST, [], env);
  root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await openPage();
});

after(async () => {
  await cleanUp();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the page fits the window and shows the running patch", async () => {
  await shot("1-opened");
  const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(size.w <= 1180 && size.h <= 800, "no scrolling: " + JSON.stringify(size));
  assert.equal(await page.locator("#patchName").textContent(), "Init Clean Sampler");
  assert.equal(await page.locator("#layer0 .title").textContent(), "Layer A - Body / Sustain");
});

test("a synth setting changed on the page is in the engine's patch", async () => {
  await page.selectOption("#voiceGroup select[data-key=voiceMode]", "1");
  await page.selectOption("#reverbGroup select[data-key=reverbMode]", "3");
  await page.locator("#arpGroup button[data-key=arpEnabled]").click();
  const dial = page.locator("#reverbGroup .knob[data-key=reverbMix] .dial");
  const box = await dial.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 80, { steps: 8 });
  await page.mouse.up();
  await page.waitForTimeout(200);
  await shot("2-synth");

  const shown = Number(await page.locator("#reverbGroup .knob[data-key=reverbMix]").getAttribute("data-value"));
  assert.ok(shown > 0.3, "the knob moved: " + shown);
  const patch = await patchSnapshot();
  assert.equal(patch.synth.voiceMode, 1);
  assert.equal(patch.synth.reverbMode, 3);
  assert.equal(patch.synth.arpEnabled, true);
  assert.ok(Math.abs(patch.synth.reverbMix - shown) < 0.01, patch.synth.reverbMix + " vs " + shown);
});

test("the keyboard, wheels and stop all reach the engine", async () => {
  const key = page.locator("#keyboard .key[data-note='60']");
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
  await page.mouse.down();
  await page.waitForTimeout(100);
  await page.mouse.up();
  // The wheel as a person moves it; the engine's push reports the new value back.
  const mod = await page.evaluate(() => new Promise((resolve) => {
    window.__JUCE__.backend.addEventListener("hostStateChange", (s) => {
      if (Math.abs(s.modWheel - 0.6) < 0.01) resolve(s.modWheel);
    });
    const wheel = document.getElementById("modWheel");
    wheel.value = "0.6";
    wheel.dispatchEvent(new Event("input"));
  }));
  assert.ok(Math.abs(mod - 0.6) < 0.01, "mod wheel " + mod);
  await page.locator("#stopAll").click();
  await page.waitForSelector("#message[data-kind=ok]");
  await shot("3-played");
});

test("snapshot, apply and the page's own state survive a reopened window", async () => {
  await page.locator("#octUp").click();
  await page.locator("#snapshot").click();
  await page.waitForFunction(() => !document.querySelector("#apply").disabled);
  // Change a setting, then apply the taken patch: the setting comes back.
  await page.selectOption("#voiceGroup select[data-key=voiceMode]", "0");
  await page.waitForTimeout(200);
  assert.equal((await patchSnapshot()).synth.voiceMode, 0);
  await page.locator("#apply").click();
  await page.waitForTimeout(300);
  assert.equal((await patchSnapshot()).synth.voiceMode, 1);
  await page.waitForTimeout(400); // the page saves its state a moment after a change

  const saved = await page.evaluate(() => window.__JUCE__.getNativeFunction("loadPluginInstanceState")());
  const state = JSON.parse(saved);
  assert.equal(state.octave, 5);
  assert.equal(state.snapshot.synth.voiceMode, 1);

  await page.close();
  page = await openPage();
  assert.equal(await page.locator("#octave").textContent(), "C5");
  assert.equal(await page.locator("#apply").isDisabled(), false);
  await shot("4-reopened");
  assert.deepEqual(problems, []);
});
