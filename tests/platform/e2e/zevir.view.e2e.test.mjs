// The page of "Deze Zevir" while its engine changes under it, in headless chromium against a
// real editor (tools/editor_host/ZevirEditorHost.cpp, its own process on a private X display),
// a generated catalog and the local catalog service on 127.0.0.1 serving every sound:
//   - Motion Speed, whose text is in cycles per bar of the orbit a mood sets, reads on its knob
//     and in "All parameters" as the host reads it ("text motionSpeed" of the editor tool)
//     after each of the moods, a scene load and a restore; a layer's trim at its start reads
//     in seconds;
//   - a reopened project whose catalog status is asked while the catalog is held (the tool's
//     --hold-catalog, released by the test) never reads "no catalog", and the page asks again
//     until it is ready, then lists its saved search;
//   - with a layer marked "loading…" and one "did not come back" (long titles), the page is
//     never wider than its window and every control is in reach, at every zoom it offers, with
//     the notice shown and closed.
// Presses are a person's (pointer down, about 120 ms, up) while the playing scene pushes its
// state. Screenshots: "zevir-view-*.png" in the test artifacts.
//
//   ZEVIR_EDITOR_HOST=<build>/tools/zevir_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test zevir.view.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";
import { unreachableControls } from "./page-layout.mjs";
import { startSlowAndLostMedia, useMediaHost } from "./reload-notice.mjs";

// The controls a box (a message) lies over: none, or their descriptions.
function controlsUnder(page, selector) {
  return page.evaluate((s) => {
    const box = document.querySelector(s).getBoundingClientRect();
    const hits = [];
    for (const el of document.querySelectorAll("button, input, select, canvas, .dial, .fx span")) {
      if (el.closest("[hidden]") || el.closest(s)) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      if (r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top)
        hits.push(el.tagName.toLowerCase() + "." + el.className + " " + (el.title || el.textContent || "").slice(0, 30));
    }
    return hits;
  }, selector);
}

let home, env, browser, editor, root, serviceUrl, projectState;
const problems = [];
const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);
const okLine = (l) => (l === "ok" || l === "failed" ? l : null);
const hostText = async (id) => editor.command("text " + id, (l) => (l.startsWith("text ") ? l.slice(5) : l === "failed" ? l : null));

async function until(page, check, what, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await page.waitForTimeout(50))
    if (await check()) return;
  assert.fail("timed out: " + what);
}

async function press(page, selector) {
  const target = page.locator(selector);
  await target.scrollIntoViewIfNeeded();
  const box = await target.boundingBox();
  assert.ok(box, "nothing to press: " + selector);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
}

// A page of the editor whose native calls are counted by name (window.nativeCounts) and whose
// catalog line's every text is kept (window.catalogTexts), from its first script on.
async function openPage(size = { width: 1180, height: 800 }) {
  const page = await browser.newPage({ viewport: size });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.addInitScript(() => {
    let juce;
    window.nativeCounts = {};
    window.catalogTexts = [];
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value;
        const get = value.getNativeFunction.bind(value);
        value.getNativeFunction = (name) => {
          const fn = get(name);
          return (...args) => fn(...args).then((reply) => {
            window.nativeCounts[name] = (window.nativeCounts[name] || 0) + 1;
            return reply;
          });
        };
      },
    });
    document.addEventListener("DOMContentLoaded", () => {
      const chip = document.getElementById("catalogStatus");
      new MutationObserver(() => window.catalogTexts.push(chip.textContent))
        .observe(chip, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(root + "index.html?v=view_e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  return page;
}

// Motion Speed's text on the page's knob and in the panel of every parameter, once both read
// as the host does (a stale text never does: the wait fails with both).
async function motionSpeedReadsAsTheHost(page, when) {
  const want = await hostText("motionSpeed");
  assert.match(want, /^\d+\.\d{2,} cycles\/bar$/, when);
  const shown = () => page.evaluate(() => [
    document.querySelector("#masterKnobs [data-param=motionSpeed] output").textContent,
    document.querySelector(".kit-params [data-param=motionSpeed]").dataset.text]);
  for (const end = Date.now() + 15000; Date.now() < end; await page.waitForTimeout(100)) {
    const [knob, panel] = await shown();
    if (knob === want && panel === want) return want;
  }
  assert.fail(when + ": the host reads " + want + ", the knob and the panel " + JSON.stringify(await shown()));
}

// Every knob of a host parameter in view reads as the host does (each asked once it settled).
async function everyKnobReadsAsTheHost(page, when) {
  const ids = await page.evaluate(() => [...document.querySelectorAll("#stage .knob[data-param]")].map((k) => k.dataset.param));
  assert.ok(ids.length >= 38, "knobs in view: " + ids.length);
  const wrong = [];
  for (const id of ids) {
    const want = await hostText(id);
    const read = () => page.evaluate((p) => document.querySelector("#stage .knob[data-param=" + p + "] output").textContent, id);
    let shown = await read();
    for (const end = Date.now() + 5000; shown !== want && Date.now() < end; await page.waitForTimeout(100))
      shown = await read();
    if (shown !== want) wrong.push(id + ": host " + want + ", page " + shown);
  }
  assert.deepEqual(wrong, [], when);
}

before(async () => {
  for (const name of ["ZEVIR_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "zevir-view-e2e-"));
  const cache = path.join(home, ".config", "Deze Audio", "Cache");
  mkdirSync(cache, { recursive: true });
  const served = path.join(home, "served-catalog.db");
  execFileSync(process.env.MAKE_CATALOG, ["--out", served, "--sounds", "3000", "--peaks", "1000", "--browser-texts",
                                          "--ambience-share", "0.5"]);
  copyFileSync(served, path.join(cache, "catalog.db"));
  writeFileSync(path.join(cache, "catalog_version.json"), JSON.stringify({ version: "1" }));
  // One short sound under every id, so whatever a mood picks loads.
  const sounds = path.join(home, "served-sounds");
  mkdirSync(sounds);
  const wav = path.join(home, "air.wav"), mp3 = path.join(home, "air.mp3");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "pinknoise", "vol", "0.5"]);
  execFileSync("lame", ["--quiet", "-b", "128", wav, mp3]);
  for (const id of execFileSync("sqlite3", [served, "SELECT id FROM sounds;"], { encoding: "utf8" }).split("\n").filter(Boolean))
    linkSync(mp3, path.join(sounds, id + ".mp3"));
  const service = startProcess(process.env.CATALOG_SERVICE,
                               ["--catalog", served, "--version", "1", "--rate", "4000000", "--sounds", sounds], process.env);
  serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  writeFileSync(path.join(home, ".config", "Deze Audio", "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: serviceUrl, mediaEndpoint: serviceUrl }));
  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache"),
          TZ: "UTC0" };
  browser = await openBrowser(home);
});

after(async () => {
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

test("Motion Speed reads as the host does after every mood, a scene load and a restore; a trim at 0 in seconds",
     { timeout: 900000 }, async () => {
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, [], env);
  root = await editor.next(rootLine);
  let page = await openPage();
  await page.waitForSelector("#catalogStatus[data-state=ready]", { timeout: 60000 });
  assert.equal(await editor.command("play on", okLine), "ok"); // pushes arrive while the person presses
  // A search the reopened project shows again.
  await page.locator("#query").fill("rain");
  await press(page, "#searchForm button[type=submit]");
  await page.waitForSelector("#results li[data-sound-id]", { timeout: 20000 });
  await motionSpeedReadsAsTheHost(page, "at opening");

  const moods = await page.locator("#genMood option").evaluateAll((os) => os.map((o) => o.value));
  assert.equal(moods.length, 13);
  const orbits = new Set();
  let sceneFile = "";
  for (const mood of moods) {
    await page.locator("#genMood").selectOption(mood);
    const before = await page.evaluate(() => window.nativeCounts.updateMasterParams || 0);
    await press(page, "#generate");
    // The mood's master settings go to the engine after its sounds have loaded.
    await until(page, () => page.evaluate((n) => (window.nativeCounts.updateMasterParams || 0) > n &&
                                                 document.getElementById("generator").dataset.state !== "busy", before),
                "the mood " + mood + " applied", 120000);
    orbits.add((await page.evaluate(() => window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")())).orbitBars);
    await motionSpeedReadsAsTheHost(page, "after the mood " + mood);
    if (mood === "deep_space") {
      await page.locator("#sceneName").fill("Deep orbit");
      await press(page, "#sceneSave");
      await until(page, async () => (sceneFile = await page.locator("#sceneList").inputValue()) !== "", "the scene saved");
    }
  }
  assert.ok(orbits.size >= 2, "the moods set orbits of different lengths: " + [...orbits]);
  await page.screenshot({ path: path.join(artifacts, "zevir-view-moods.png") });

  // A scene of another orbit's length loaded.
  await page.locator("#sceneList").selectOption(sceneFile);
  await press(page, "#sceneLoad");
  await until(page, async () => (await page.evaluate(() => window.nativeCounts.loadLocalScene || 0)) > 0, "the scene loaded");
  await motionSpeedReadsAsTheHost(page, "after the scene load");
  await everyKnobReadsAsTheHost(page, "after the scene load");

  // A layer's trim taken to the start of its sound reads in seconds, not as a share.
  await press(page, "#layerA .more");
  const trimDial = page.locator("#layerA .layerSettings .knob[data-key=trimStart] .dial");
  await trimDial.waitFor();
  const dial = await trimDial.boundingBox();
  await page.mouse.move(dial.x + dial.width / 2, dial.y + dial.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; ++i)
    await page.mouse.move(dial.x + dial.width / 2, dial.y + dial.height / 2 + 50 * i);
  await page.mouse.up();
  const trimText = () => page.evaluate(() => {
    const out = document.querySelector("#layerA .layerSettings .knob[data-key=trimStart] output");
    return out ? out.textContent : "no control";
  });
  await until(page, async () => /^0\.00 s$/.test(await trimText()), "layer A's start read as 0.00 s", 10000)
    .catch(async (e) => { throw new Error(e.message + ": it reads " + (await trimText())); });

  // The host's project, restored into a new editor: its orbit is not the default one.
  await page.close();
  projectState = path.join(home, "project-state.bin");
  assert.match(await editor.command("save " + projectState, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  await editor.stop();
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, ["--state", projectState], env);
  root = await editor.next(rootLine);
  page = await openPage();
  await motionSpeedReadsAsTheHost(page, "after the restore");
  await everyKnobReadsAsTheHost(page, "after the restore");
  await page.close();
  await editor.stop();
  assert.deepEqual(problems, []);
});

test("a reopened project whose catalog status is asked while the catalog is held never reads \"no catalog\"",
     { timeout: 300000 }, async () => {
  assert.ok(projectState, "the first test saved the project");
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, ["--state", projectState, "--hold-catalog"], env);
  root = await editor.next(rootLine);
  const page = await openPage();
  // Asked, answered without the catalog, and asked again while it is still held.
  await until(page, () => page.evaluate(() => (window.nativeCounts.getCatalogStatus || 0) >= 2), "a second status call");
  assert.equal(await page.locator("#catalogStatus").getAttribute("data-state"), "checking");
  await page.screenshot({ path: path.join(artifacts, "zevir-view-catalog-held.png") });
  assert.equal(await editor.command("catalog release", okLine), "ok");
  await page.waitForSelector("#catalogStatus[data-state=ready]", { timeout: 60000 });
  // The saved search runs once the catalog is there.
  await page.waitForSelector("#results li[data-sound-id]", { timeout: 30000 });
  const texts = await page.evaluate(() => window.catalogTexts);
  assert.ok(!texts.some((t) => /no catalog/.test(t)), "the catalog line read: " + texts.join(" | "));
  assert.doesNotMatch((await page.locator("#message").textContent()) || "", /no sound catalog/);
  await page.close();
  await editor.stop();
  assert.deepEqual(problems, []);
});

test("with one layer loading and one that did not come back, the page fits its window at every zoom",
     { timeout: 300000 }, async () => {
  const media = await startSlowAndLostMedia(home);
  useMediaHost(home, media.url);
  const state = path.join(home, "marked-project-state.json");
  writeFileSync(state, JSON.stringify({
    layers: [{ index: 0, isLoaded: true, soundId: "900002", audioUrl: media.lostUrl,
               title: "Lost Rain over the Old Harbour at Night with Distant Thunder and Gulls" },
             { index: 1, isLoaded: true, soundId: "900001", audioUrl: media.slowUrl,
               title: "Slow Drone of a Cathedral Organ Breathing in the Empty Nave at Dawn" }],
  }));
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, ["--state", state], env);
  root = await editor.next(rootLine);
  const page = await openPage();
  await page.waitForSelector("#layerA[data-reload=failed]", { timeout: 60000 });
  await page.waitForSelector("#layerB[data-reload=loading]", { timeout: 60000 });
  assert.equal(await editor.command("play on", okLine), "ok");

  const fits = async (step) => {
    const widths = await page.evaluate(() => {
      const stage = document.getElementById("stage");
      return { page: document.documentElement.scrollWidth, window: window.innerWidth,
               stage: stage.scrollWidth, stageBox: stage.clientWidth,
               main: document.querySelector("main").scrollWidth, mainBox: document.querySelector("main").clientWidth,
               // What reaches past the window's right edge.
               past: [...document.querySelectorAll("body *")].filter((e) => e.getClientRects().length &&
                       e.getBoundingClientRect().right > window.innerWidth + 0.5)
                     .slice(0, 5).map((e) => e.tagName.toLowerCase() + "#" + e.id + "." + e.className + " " +
                                           Math.round(e.getBoundingClientRect().right)) };
    });
    assert.ok(widths.page <= widths.window && widths.stage <= widths.stageBox && widths.main <= widths.mainBox,
              step + ": wider than its window " + JSON.stringify(widths));
    assert.deepEqual(await unreachableControls(page), [], step);
    // A call that fails (tuning the resonator of the empty layer C): its message stands in its
    // own strip, over no control.
    await press(page, "#layerC button.tune");
    await page.waitForSelector("#message[data-kind=error]:not([hidden])");
    assert.match(await page.locator("#message").textContent(), /^The resonator was not tuned: the layer holds no sound/);
    assert.deepEqual(await controlsUnder(page, "#message"), [], step + ": under the message");
    // Each marked layer says what it holds beside its title, whole.
    for (const [letter, words] of [["A", "did not come back"], ["B", "loading\u2026"]]) {
      const mark = await page.evaluate((l) => {
        const s = document.querySelector("#layer" + l + " .slotState");
        return { note: s.dataset.reloadNote, whole: s.scrollWidth <= s.clientWidth + 1 && s.getBoundingClientRect().width > 20 };
      }, letter);
      assert.deepEqual(mark, { note: words, whole: true }, step + ": layer " + letter);
    }
    await page.screenshot({ path: path.join(artifacts, "zevir-view-" + step + ".png") });
  };
  for (const zoom of await page.locator("#zoom option").evaluateAll((os) => os.map((o) => Number(o.value)))) {
    await page.setViewportSize({ width: Math.round(1180 * zoom), height: Math.round(800 * zoom) });
    // The page fits its stage to the window when the window's size changes.
    await page.waitForFunction(() => Math.abs(document.getElementById("stage").getBoundingClientRect().width -
                                              window.innerWidth) < 1);
    await fits("marked-zoom-" + zoom);
  }
  await page.setViewportSize({ width: 1180, height: 800 });
  await page.waitForFunction(() => Math.abs(document.getElementById("stage").getBoundingClientRect().width - 1180) < 1);
  await press(page, "#reloadClose");
  await page.locator("#reloadNotice").waitFor({ state: "hidden" });
  await fits("marked-notice-closed");
  await page.close();
  await editor.stop();
  await media.service.stop();
  assert.deepEqual(problems, []);
});
