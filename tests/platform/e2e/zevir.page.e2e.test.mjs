// The page of "Deze Zevir" in a real browser against a real editor: the editor runs in its
// own process (tools/editor_host/ZevirEditorHost.cpp) on a private X display, and Debian's
// chromium, headless, driven by playwright-core, opens the page from the editor's bridge.
// The tests run in order on one editor; each step leaves a screenshot "zevir-page-<step>.png"
// in the test artifacts.
//
//   ZEVIR_EDITOR_HOST=<build>/tools/zevir_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test zevir.page.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";

let home, env, editor, root, browser, page;
const problems = [];
const failedRequests = [];

const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "zevir-page-" + step + ".png") });
}

function startEditor(args = []) {
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, args, env);
  return editor.next(rootLine);
}

async function openPage() {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  // The event stream of a closed editor breaks off: only the page's own files count.
  page.on("requestfailed", (r) => {
    if (!r.url().includes("/__bridge__/events")) failedRequests.push(r.url() + " " + (r.failure() || {}).errorText);
  });
  page.on("response", (r) => { if (r.status() >= 400) failedRequests.push(r.url() + " " + r.status()); });
  await page.goto(root + "index.html?v=2.2.3_e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  // Record the names of the natives the page calls from now on.
  await page.evaluate(() => {
    const juce = window.__JUCE__, original = juce.getNativeFunction;
    window.nativeCalls = [];
    juce.getNativeFunction = (name) => {
      const fn = original.call(juce, name);
      return (...args) => { window.nativeCalls.push([name, args]); return fn(...args); };
    };
  });
}

const calls = (name) => page.evaluate((n) => window.nativeCalls.filter((c) => c[0] === n).map((c) => c[1]), name);

before(async () => {
  assert.ok(process.env.ZEVIR_EDITOR_HOST, "ZEVIR_EDITOR_HOST must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "zevir-page-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  // The catalog update stays on this machine: a closed local port, and off.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));
  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache") };
  root = await startEditor();
  browser = await openBrowser(home);
  await openPage();
});

after(async () => {
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

test("the page loads every file it references and fits the window", async () => {
  await shot("opened");
  assert.deepEqual(failedRequests, []);
  assert.deepEqual(problems, []);
  const referenced = await page.evaluate(() =>
    [...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((e) => e.src || e.href));
  const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
  for (const url of referenced)
    assert.ok(loaded.includes(url), url + " was not loaded");
  assert.ok(referenced.length >= 6);
  assert.ok(referenced.some((url) => url.includes("/kit/bridge.js")), "the page runs on the suite's kit");

  // Nothing scrolls; the stage lies inside the window at 1180 x 800 and at the smallest size.
  for (const size of [{ width: 1180, height: 800 }, { width: 885, height: 600 }]) {
    await page.setViewportSize(size);
    // The page scales its stage on the window's resize event.
    await page.waitForFunction(([w, h]) => {
      const r = document.getElementById("stage").getBoundingClientRect();
      const inside = r.right <= w + 0.5 && r.bottom <= h + 0.5;
      return inside && (r.right >= w - 1 || r.bottom >= h - 1);
    }, [size.width, size.height], { timeout: 5000 }).catch(() => {}); // the assertion below tells
    const fit = await page.evaluate(() => {
      const r = document.getElementById("stage").getBoundingClientRect();
      return { right: r.right, bottom: r.bottom, scrollH: document.documentElement.scrollHeight,
               scrollW: document.documentElement.scrollWidth };
    });
    assert.ok(fit.right <= size.width + 0.5 && fit.bottom <= size.height + 0.5, JSON.stringify(fit));
    assert.ok(fit.scrollH <= size.height && fit.scrollW <= size.width, JSON.stringify(fit));
    await shot("fit-" + size.width);
  }
  await page.setViewportSize({ width: 1180, height: 800 });
});

test("the first push arrives and the page follows the scene's transport and tempo", async () => {
  await page.waitForFunction(() => window.zevirPage.pushes() >= 1, null, { timeout: 20000 });
  assert.equal(await page.locator("#bpm").textContent(), "120.0");
  await editor.command("play on", (l) => l === "ok" || null);
  await page.waitForFunction(() => document.getElementById("scenePlay").classList.contains("on"), null, { timeout: 10000 });
  await shot("playing");
  await editor.command("play off", (l) => l === "ok" || null);
  await page.waitForFunction(() => !document.getElementById("scenePlay").classList.contains("on"), null, { timeout: 10000 });
});

test("a loaded layer that sounds lights on the page; a muted one stays dark", async () => {
  const wav = path.join(home, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "3", "sine", "330", "vol", "0.5"]);
  const ok = (l) => (l === "ok" || l === "failed" ? l : null);
  assert.equal(await editor.command("load 0 " + wav, ok), "ok");
  assert.equal(await editor.command("load 1 " + wav, ok), "ok");
  assert.equal(await editor.command("mute 1 on", ok), "ok");
  const lit = () => page.evaluate(() => ["A", "B", "C", "D"].map((l) => document.getElementById("layer" + l)
                                                                       .classList.contains("sounding")));
  assert.deepEqual(await lit(), [false, false, false, false], "nothing sounds before the scene plays");

  // The scene plays; this tool renders the audio blocks a host's audio thread would.
  await editor.command("play on", ok);
  await editor.command("render 40", (l) => (l.startsWith("rendered ") ? l : null));
  await page.waitForFunction(() => document.getElementById("layerA").classList.contains("sounding"), null, { timeout: 10000 });
  assert.deepEqual(await lit(), [true, false, false, false]);
  const levels = await page.evaluate(() => window.zevirPage.engine().layerLevels);
  assert.ok(levels[0] > 0.01 && levels[1] === 0, JSON.stringify(levels));
  await shot("sounding");

  // Stopped, the level falls and the light goes out.
  await editor.command("play off", ok);
  await editor.command("render 100", (l) => (l.startsWith("rendered ") ? l : null));
  await editor.command("play on", ok); // a playing scene pushes every tick
  await page.waitForFunction(() => !document.getElementById("layerA").classList.contains("sounding"), null, { timeout: 10000 })
    .catch(() => {});
  await editor.command("play off", ok);
  assert.deepEqual(await lit(), [false, false, false, false]);
});

test("a host-parameter knob drags inside one gesture and the plug-in takes its value", async () => {
  const dial = page.locator("#masterKnobs .knob[data-key=masterVolume] .dial");
  const box = await dial.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(x, y + 10 * i);
  await page.mouse.up();
  const value = Number(await page.locator("#masterKnobs .knob[data-key=masterVolume]").getAttribute("data-value"));
  assert.ok(value < 0.92, "the knob went down: " + value);

  const names = await page.evaluate(() => window.nativeCalls.map((c) => c[0]).filter((n) => /Param/.test(n)));
  assert.equal(names[0], "beginParamGesture");
  assert.equal(names[names.length - 1], "endParamGesture");
  assert.ok(names.slice(1, -1).length >= 1 && names.slice(1, -1).every((n) => n === "setParamValue"), names.join());
  assert.deepEqual((await calls("beginParamGesture"))[0], ["masterVolume"]);

  // The next pushes (the scene playing) carry the value the host now holds.
  await editor.command("play on", (l) => l === "ok" || null);
  await page.waitForFunction((v) => Math.abs(window.zevirPage.engine().masterVolume - v) < 1e-3, value, { timeout: 10000 });
  await editor.command("play off", (l) => l === "ok" || null);
  await shot("knob");
});

test("host automation reaches the page's knobs", async () => {
  await editor.command("param stereoWidth 1.5", (l) => l === "ok" || null);
  await editor.command("param layerCPitch -7", (l) => l === "ok" || null);
  await page.waitForFunction(() =>
    document.querySelector("#masterKnobs .knob[data-key=stereoWidth]").dataset.value === "1.5" &&
    document.querySelector("#layerC .knob[data-key=pitch]").dataset.value === "-7", null, { timeout: 10000 });
  await shot("automation");
});

test("a failed call shows its error on the page", async () => {
  await page.locator("#query").fill("rain");
  await page.locator("#searchForm button[type=submit]").click();
  await page.waitForSelector("#message[data-kind=error]:not([hidden])");
  assert.match(await page.locator("#message").textContent(), /searchZevirSounds/);
  await shot("error");
});

test("Space outside text fields goes to the host; inside a field it types", async () => {
  await page.locator("#stage").click({ position: { x: 600, y: 30 } });
  await page.keyboard.press("Space");
  await page.waitForFunction(() => window.nativeCalls.some((c) => c[0] === "forwardSpaceToHost"));
  const before = (await calls("forwardSpaceToHost")).length;
  await page.locator("#genKeywords").focus();
  await page.keyboard.type("a b");
  assert.equal(await page.locator("#genKeywords").inputValue(), "a b");
  assert.equal((await calls("forwardSpaceToHost")).length, before);
});

test("the zoom control resizes the editor window", async () => {
  await page.locator("#zoom").selectOption("0.75");
  assert.deepEqual((await calls("setWindowSize")).pop(), [{ width: 885, height: 600 }]);
  // The test display is 1280 x 800: 0.75 fits; the window follows once the posted step ran.
  let size = "";
  for (let i = 0; i < 50 && size !== "size 885x600"; ++i) {
    size = await editor.command("size", (l) => (l.startsWith("size ") ? l : null));
    await page.waitForTimeout(50);
  }
  assert.equal(size, "size 885x600");
});

test("the page's state comes back in a reopened window and a reopened project", async () => {
  await page.locator("#role").selectOption("drone");
  await page.locator("#scopeTabs button[data-scope=recent]").click();
  // The plug-in holds the page's state once its save has been answered. (Asked from here: a
  // waitForFunction predicate that returns a promise counts as true at once.)
  let held = "";
  for (const until = Date.now() + 10000; Date.now() < until && !held.includes('"scope":"recent"');
       await page.waitForTimeout(100))
    held = String(await page.evaluate(() => window.__JUCE__.getNativeFunction("loadPluginInstanceState")()));
  assert.ok(held.includes('"scope":"recent"'), held);
  const savedText = (await calls("savePluginInstanceState")).pop()[0];
  assert.equal(JSON.parse(savedText).view.role, "drone");

  const expectRestored = async (step) => {
    assert.equal(await page.locator("#role").inputValue(), "drone", step);
    assert.equal(await page.locator("#zoom").inputValue(), "0.75", step);
    assert.ok(await page.locator("#scopeTabs button[data-scope=recent]").evaluate((b) => b.classList.contains("on")), step);
    await shot(step);
  };

  // The window closes and opens again.
  root = await editor.command("reopen", rootLine);
  await page.close();
  await openPage();
  await expectRestored("reopened-window");

  // The host saves the project, the plug-in is gone, and the project opens again.
  const state = path.join(home, "project.state");
  await editor.command("save " + state, (l) => (l.startsWith("saved ") ? l : null));
  await page.close();
  await editor.stop();
  root = await startEditor(["--state", state]);
  await openPage();
  await expectRestored("reopened-project");
  assert.deepEqual(failedRequests, []);
  assert.deepEqual(problems, []);
});
