// A person's whole use of the page of "Deze Zevir", in headless chromium against a real editor
// (tools/editor_host/ZevirEditorHost.cpp, its own process on a private X display), a generated
// catalog and the local catalog service on 127.0.0.1 serving every sound: the catalog shows
// ready with its counts and is updated; text, role and scope searches list sounds and packs;
// a preview plays; a sound loads into a layer and a generated soundscape fills the others in
// one batch; the started scene shows its layers sounding in the next push; knobs move their
// host parameters; the layers' and the master's engine controls and the morph pad reach the
// engine; a scene is saved, listed, loaded, reverted and deleted; WAVs are downloaded and
// shown; a sound's WAV and a stem are dragged out; the settings, the samples folder, the
// stem length and the zoom change. Each step leaves "zevir-use-<nn>-<step>.png" in the test artifacts. At
// the end the test lists the registry's natives this use never called
// ("zevir-use-uncalled-natives.txt"): only those the README names with their reason may stay
// uncalled. Then the host's saved project is played by the bundle in tools/testhost (a fresh
// instance restored from it sounds) and shown by a second editor as the page left it.
//
// The desktop is stood in for by "xdg-open" on the editor's PATH, a script that notes what it
// is asked to open; the samples-folder chooser is answered through the editor tool.
//
//   ZEVIR_EDITOR_HOST=<build>/tools/zevir_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog TESTHOST=<build>/tools/testhost \
//   ZEVIR_VST3_MODULE=<the bundle's .so> BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test zevir.use.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
         writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, pageUntil, readWav, rms, startProcess } from "./loops-env.mjs";
import { checkFailedSoundsNotice, checkReloadNotice, startFailingMedia, startSlowAndLostMedia,
         useMediaHost } from "./reload-notice.mjs";

// The natives this use of the page leaves uncalled, each with its reason in the README.
const uncalledByDesign = ["searchCatalog", "searchPacks", "browseExternalWavFile", "loadExternalWavIntoLayer",
                          "nativeHttpRequest"];

let home, env, editor, root, browser, page, service, serviceUrl, samples, served, step = 0;
const called = new Set();
const problems = [];
const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);
const okLine = (l) => (l === "ok" || l === "failed" ? l : null);

async function shot(name) {
  step += 1;
  await page.screenshot({ path: path.join(artifacts, "zevir-use-" + String(step).padStart(2, "0") + "-" + name + ".png") });
}

async function openPage() {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.exposeFunction("noteNative", (name) => called.add(name));
  // Every native call the page makes is noted (by name, and in window.nativeCalls with its
  // arguments), from its first script on.
  await page.addInitScript(() => {
    let juce;
    window.nativeCalls = [];
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value;
        const get = value.getNativeFunction.bind(value);
        value.getNativeFunction = (name) => {
          const fn = get(name);
          return (...args) => { window.noteNative(name); window.nativeCalls.push([name, args]); return fn(...args); };
        };
      },
    });
  });
  await page.goto(root + "index.html?v=2.2.3_e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
}

function opened() {
  const log = path.join(home, "opened.log");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
}

const calls = (name) => page.evaluate((n) => window.nativeCalls.filter((c) => c[0] === n).map((c) => c[1]), name);
const lastReply = () => page.evaluate(() => window.ZevirDragOut.last);
const engineScene = () => page.evaluate(() => window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")());
const layer = (letter) => page.locator("#layer" + letter);

async function until(check, what, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await page.waitForTimeout(50))
    if (await check()) return;
  assert.fail("timed out: " + what);
}

// Runs `action` and waits until the search summary shows its reply.
async function searched(action) {
  await page.evaluate(() => { delete document.getElementById("resultCount").dataset.total; });
  await action();
  await page.waitForFunction(() => document.getElementById("resultCount").dataset.total !== undefined, null,
                             { timeout: 20000 });
}

// The next push after now (the scene playing pushes every tick).
async function nextPush() {
  const n = await page.evaluate(() => window.zevirPage.pushes());
  await page.waitForFunction((k) => window.zevirPage.pushes() > k, n, { timeout: 10000 });
  return page.evaluate(() => window.zevirPage.engine());
}

async function dragDial(locator, dy) {
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(x, y + dy * i / 5);
  await page.mouse.up();
}

before(async () => {
  for (const name of ["ZEVIR_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG", "TESTHOST", "ZEVIR_VST3_MODULE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "zevir-use-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  const cache = path.join(maker, "Cache");
  mkdirSync(cache, { recursive: true });
  // Half of the catalog ambience sounds with the browser's texts, installed as version "1"
  // and served as the same version.
  served = path.join(home, "served-catalog.db");
  execFileSync(process.env.MAKE_CATALOG, ["--out", served, "--sounds", "3000", "--peaks", "1000", "--browser-texts",
                                          "--ambience-share", "0.5"]);
  copyFileSync(served, path.join(cache, "catalog.db"));
  writeFileSync(path.join(cache, "catalog_version.json"), JSON.stringify({ version: "1" }));
  // One 4 s sound under every id, as MP3 (previews, loads) and WAV (downloads), so whatever
  // the page, the generator or a restore picks plays.
  const sounds = path.join(home, "served-sounds");
  mkdirSync(sounds);
  const wav = path.join(home, "rain.wav"), mp3 = path.join(home, "rain.mp3");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4", "pinknoise", "vol", "0.6"]);
  execFileSync("lame", ["--quiet", "-b", "192", wav, mp3]);
  const ids = execFileSync("sqlite3", [served, "SELECT id FROM sounds;"], { encoding: "utf8" }).split("\n").filter(Boolean);
  assert.ok(ids.length >= 3000);
  for (const id of ids) {
    linkSync(mp3, path.join(sounds, id + ".mp3"));
    linkSync(wav, path.join(sounds, id + ".wav"));
  }
  service = startProcess(process.env.CATALOG_SERVICE,
                         ["--catalog", served, "--version", "1", "--rate", "4000000", "--sounds", sounds], process.env);
  serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: serviceUrl, mediaEndpoint: serviceUrl }));
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), '#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened.log"\n');
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache"),
          PATH: bin + ":" + process.env.PATH, TZ: "UTC0" };
  samples = path.join(home, "Documents", "Deze Audio", "Samples");
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, [], env);
  root = await editor.next(rootLine);
  browser = await openBrowser(home);
  await openPage();
});

after(async () => {
  if (service) service.child.kill("SIGTERM");
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

test("a person's whole use of the page", { timeout: 900000 }, async () => {
  // ---- the catalog ----------------------------------------------------------------------
  await page.waitForSelector("#catalogStatus[data-state=ready]", { timeout: 20000 });
  const status = await page.evaluate(() => window.__JUCE__.getNativeFunction("getCatalogStatus")());
  assert.ok(status.zevirCount > 1000 && status.zevirPackCount > 0, JSON.stringify(status));
  assert.match(await page.locator("#catalogStatus").textContent(),
               new RegExp("^" + status.zevirCount.toLocaleString("en-US") + " sounds . " +
                          status.zevirPackCount.toLocaleString("en-US") + " packs$"));
  await shot("catalog-ready");
  await page.locator("#catalogUpdate").click();
  await page.waitForFunction(() => document.getElementById("message").textContent === "Catalog is already up to date",
                             null, { timeout: 20000 });

  // ---- searching --------------------------------------------------------------------------
  const rows = page.locator("#results li[data-sound-id]");
  await page.locator("#query").fill("Glacier");
  await searched(() => page.locator("#searchForm button[type=submit]").click());
  const titles = await rows.locator(".name").allTextContents();
  assert.ok(titles.length > 0 && titles.every((t) => t.includes("Glacier")), titles.join());
  await shot("search-text");

  await page.locator("#query").fill("");
  await page.locator("#role").selectOption("nature");
  await searched(() => page.locator("#searchForm button[type=submit]").click());
  assert.ok((await rows.count()) >= 10);
  assert.deepEqual((await calls("searchZevirSounds")).pop(), [{ page: 1, limit: 14, sort: "popular", role: "nature" }]);
  await searched(() => page.locator("#nextPage").click());
  assert.equal(await page.locator("#pageNo").textContent(), "2");
  await shot("search-role");

  // ---- a preview --------------------------------------------------------------------------
  const first = rows.first();
  const firstId = await first.getAttribute("data-sound-id");
  const firstTitle = await first.locator(".name .title").textContent();
  await first.locator("button[title=Audition]").click();
  await page.waitForSelector("#previewRow[data-state=playing]", { timeout: 20000 });
  assert.equal(await page.locator("#previewTitle").textContent(), firstTitle);
  assert.match(await editor.command("preview", (l) => (l.startsWith("preview ") ? l : null)), /^preview 1 /);
  await shot("audition");
  await page.locator("#auditionStop").click();
  await page.waitForSelector("#previewRow[data-state=idle]");

  // ---- layers: one from the browser, the rest generated ---------------------------------
  await first.locator("button[data-layer='0']").click();
  await page.waitForSelector("#layerA[data-load=ok]", { timeout: 30000 });
  assert.equal(await layer("A").locator(".title").textContent(), firstTitle);
  assert.match(await editor.command("layer 0", (l) => (l.startsWith("layer ") ? l : null)), new RegExp(" " + firstId + "$"));
  await page.locator("#genLocks button[data-layer='0']").click();
  await page.locator("#genMood").selectOption("organic_forest");
  await page.locator("#generate").click();
  for (const letter of ["B", "C", "D"])
    await page.waitForSelector("#layer" + letter + "[data-load=ok]", { timeout: 60000 });
  const generated = (await calls("generateSoundscape")).pop()[0];
  assert.deepEqual(generated.lockedLayers, [true, false, false, false]);
  assert.equal(generated.mood, "organic_forest");
  const batches = await calls("loadSceneLayersBatch");
  assert.equal(batches.length, 1, "one batch load");
  assert.deepEqual(batches[0][0].map((r) => r.layerIndex), [1, 2, 3]);
  assert.equal(await layer("A").locator(".title").textContent(), firstTitle, "the locked layer kept its sound");
  for (const i of [1, 2, 3])
    assert.match(await editor.command("layer " + i, (l) => (l.startsWith("layer ") ? l : null)), /^layer 1 /);
  // The mood's settings reach the engine: the master's and those of the layers it filled.
  const mood = await page.evaluate(() => window.__JUCE__.getNativeFunction("generateSoundscape")({
    mood: "organic_forest", genre: "all", lockedLayers: [true, true, true, true] }).then((r) => r.moodProfile));
  await until(async () => {
    const s = await engineScene();
    return s.orbitShape === mood.orbitShape && s.orbitBars === mood.orbitBars && s.reverbMode === mood.reverbMode &&
           Math.abs(s.tapeAge - mood.tapeAge) < 1e-6 && Math.abs(s.stereoWidth - mood.stereoWidth) < 1e-6 &&
           s.layers[1].engineMode === mood.engineB && s.layers[2].engineMode === mood.engineC &&
           s.layers[3].engineMode === mood.engineD && s.layers[3].barSyncMode === mood.barSyncD;
  }, "the mood's settings in the engine");
  await shot("soundscape-generated");
  await layer("D").locator(".clear").click();
  await until(async () => (await layer("D").locator(".title").textContent()) === "Empty", "layer D emptied");

  // The scene plays: the next push after rendered blocks shows the loaded layers sounding.
  await page.locator("#scenePlay").click();
  // The blocks are rendered once the plug-in has the scene playing (under load the click's call
  // could arrive after them, and they were silent).
  await page.waitForFunction(() => { const e = window.zevirPage.engine(); return e && e.scenePlaying === true; }, null,
                             { timeout: 30000 });
  // (The generated layers may scatter sparse events: they are asked to sound together.)
  await editor.command("render 200", (l) => (l.startsWith("rendered ") ? l : null));
  const pushed = await nextPush();
  assert.ok(pushed.scenePlaying, "the push shows the scene playing");
  const levels = pushed.layerLevels;
  assert.ok(levels[0] > 0.001 && levels[1] + levels[2] > 0.001 && levels[3] === 0, JSON.stringify(levels));
  await page.waitForFunction(() => document.getElementById("layerA").classList.contains("sounding"), null,
                             { timeout: 10000 });
  await shot("scene-sounding");

  // A knob moves its host parameter inside one gesture; the push carries the value.
  const gainKnob = layer("A").locator(".knob[data-key=gain]");
  await dragDial(gainKnob.locator(".dial"), 40);
  const gain = Number(await gainKnob.getAttribute("data-value"));
  assert.ok(gain < 0.8, "the gain knob went down: " + gain);
  assert.deepEqual((await calls("beginParamGesture")).pop(), ["layerAGain"]);
  assert.deepEqual((await calls("endParamGesture")).pop(), ["layerAGain"]);
  // The host renders once the processor holds the knob's value (the page's calls may still be
  // on their way when the pointer is up; a render before them would never show it).
  await until(async () => {
    const held = await page.evaluate(() => window.__JUCE__.getNativeFunction("getParameterText")("layerAGain"));
    return held && held.ok && Math.abs(held.value - gain) < 1e-3;
  }, "the processor's layer A gain");
  await editor.command("render 4", (l) => (l.startsWith("rendered ") ? l : null));
  await until(async () => Math.abs((await nextPush()).layerGains[0] - gain) < 1e-3, "the host's layer A gain");
  await dragDial(page.locator("#masterKnobs .knob[data-key=shimmerMix] .dial"), -30);
  await shot("knobs");

  // Mute, solo, mode, scatter shot, tuning and the effect chain of the layers.
  await layer("B").locator(".mute").click();
  await until(async () => (await engineScene()).layers[1].mute === true, "B muted");
  await layer("B").locator(".mute").click();
  await layer("A").locator(".solo").click();
  await layer("A").locator(".solo").click();
  await layer("B").locator(".head .mode").selectOption("1");
  await until(async () => (await engineScene()).layers[1].engineMode === 1, "B in grains");
  await layer("A").locator(".head .fire").click();
  await layer("A").locator(".head .tune").click();
  await until(async () => (await calls("analyzeLayerSpectrum")).length === 1, "tuning asked");
  const fx = layer("A").locator(".fx");
  await fx.locator(".unit[data-unit='3']").click();
  await fx.locator(".power").click();
  await fx.locator(".mix").evaluate((e) => { e.value = "0.3"; e.dispatchEvent(new Event("change")); });
  await fx.locator(".earlier").click();
  await until(async () => (await engineScene()).layers[0].vortex.enabled === true, "vortex on");
  await page.locator("#reverbMode").selectOption("3");
  await until(async () => (await engineScene()).reverbMode === 3, "reverb 3");
  // A layer's own settings, opened in place over its knobs and closed again.
  await layer("B").locator(".head .more").click();
  await layer("B").locator(".layerSettings button[data-key=reverse]").click();
  await until(async () => (await engineScene()).layers[1].reverse === true, "B reversed");
  await layer("B").locator(".head .more").click();
  await shot("engine-controls");

  // The morph pad: a drawn orbit path, then cleared.
  await page.locator("#drawOrbit").check();
  const pad = await page.locator("#morphPad").boundingBox();
  await page.mouse.move(pad.x + 40, pad.y + 40);
  await page.mouse.down();
  for (let i = 1; i <= 8; ++i)
    await page.mouse.move(pad.x + 40 + i * 20, pad.y + 40 + (i % 2) * 60);
  await page.mouse.up();
  await until(async () => (await calls("setCustomOrbitPath")).some((c) => Array.isArray(c[0]) && c[0].length >= 2),
              "a drawn path");
  await shot("orbit-drawn");
  await page.locator("#clearOrbit").click();
  await page.locator("#drawOrbit").uncheck();

  // ---- scenes -----------------------------------------------------------------------------
  const scenes = path.join(home, "Documents", "Deze Audio", "Zevir");
  await page.locator("#sceneName").fill("Night Rain");
  await page.locator("#sceneName").dispatchEvent("change");
  await page.locator("#sceneSave").click();
  const sceneFile = path.join(scenes, "Night Rain.vbaurev");
  await until(async () => existsSync(sceneFile), "the scene file");
  await until(async () => (await page.locator("#sceneList option").count()) === 2, "the listed scene");
  await shot("scene-saved");
  const savedScene = JSON.parse(readFileSync(sceneFile, "utf8"));
  assert.equal(savedScene.mood, "organic_forest", "the scene is saved under the generator's mood");
  const namesBefore = (await engineScene()).layers.map((l) => [l.packTitle, l.labelName]);
  assert.ok(namesBefore[1][0], "a generated layer has its pack's name");
  // The just-saved scene stays chosen: Load loads it.
  assert.equal(await page.locator("#sceneList").inputValue(), sceneFile);
  await page.locator("#reverbMode").selectOption("4");
  await until(async () => (await engineScene()).reverbMode === 4, "reverb 4");
  await page.locator("#sceneLoad").click();
  await until(async () => (await engineScene()).reverbMode === 3, "the loaded scene's reverb");
  await page.locator("#sceneRevert").click();
  await until(async () => (await engineScene()).reverbMode === 4, "reverted");
  await page.locator("#sceneLoad").click();
  await until(async () => (await engineScene()).reverbMode === 3, "loaded again");
  await until(async () => (await calls("loadSceneLayersBatch")).length === 3, "the scene's sounds reloaded twice");
  await page.waitForFunction(() => ["A", "B", "C"].every((l) => document.getElementById("layer" + l).dataset.load === "ok"),
                             null, { timeout: 60000 });
  await until(async () => JSON.stringify((await engineScene()).layers.map((l) => [l.packTitle, l.labelName])) ===
                          JSON.stringify(namesBefore), "the layers keep their pack and label names");
  await shot("scene-loaded");

  // A file with values out of range loads with what the engine holds, and says so.
  const brokenFile = path.join(scenes, "Broken.vbaurev");
  writeFileSync(brokenFile, JSON.stringify({ ...savedScene, name: "Broken", masterVolume: 99, morphX: "abc" }));
  // A second copy of Night Rain, listed after the next save, is deleted without being loaded.
  const oldFile = path.join(scenes, "Old Rain.vbaurev");
  copyFileSync(sceneFile, oldFile);
  await page.locator("#sceneSave").click();
  await until(async () => (await page.locator("#sceneList option").count()) === 4, "the scenes listed");
  await page.locator("#sceneList").selectOption(brokenFile);
  await page.locator("#sceneLoad").click();
  await page.waitForFunction(() => /Loaded .Broken. with corrections/.test(document.getElementById("message").textContent),
                             null, { timeout: 20000 });
  const corrected = await engineScene();
  const message = await page.locator("#message").textContent();
  assert.ok(message.includes("masterVolume 99 \u2192 " + JSON.stringify(corrected.masterVolume)), message);
  assert.ok(message.includes("morphX \u201cabc\u201d \u2192 " + JSON.stringify(corrected.morphX)), message);
  assert.ok(corrected.masterVolume < 99);
  await until(async () => Math.abs(Number(await page.locator("#masterKnobs .knob[data-key=masterVolume]")
                                      .getAttribute("data-value")) - corrected.masterVolume) < 1e-6,
              "the Output knob shows the engine's value");
  await shot("scene-corrected");
  const loads = (await calls("loadLocalScene")).length;
  await page.locator("#sceneList").selectOption(oldFile);
  await page.locator("#sceneDelete").click();
  await until(async () => !existsSync(oldFile), "the scene deleted");
  assert.equal((await calls("loadLocalScene")).length, loads, "choosing a scene to delete loads nothing");
  // Deleting the scene whose name the field holds empties the field: nothing lands in its folder.
  assert.equal(await page.locator("#sceneName").inputValue(), "Broken");
  await until(async () => (await page.locator("#sceneList option").count()) === 3, "the list without the deleted scene");
  await page.locator("#sceneList").selectOption(brokenFile);
  await page.locator("#sceneDelete").click();
  await until(async () => !existsSync(brokenFile), "the broken scene deleted");
  await until(async () => (await page.locator("#sceneName").inputValue()) === "", "the deleted scene's name cleared");
  await until(async () => (await page.locator("#sceneList option").count()) === 2, "the list without them");
  await page.locator("#sceneList").selectOption(sceneFile);
  await page.locator("#sceneLoad").click();
  await until(async () => (await page.locator("#sceneName").inputValue()) === "Night Rain", "Night Rain again");
  await until(async () => (await calls("loadSceneLayersBatch")).length === 5, "its sounds reloaded");
  await page.waitForFunction(() => ["A", "B", "C"].every((l) => document.getElementById("layer" + l).dataset.load === "ok"),
                             null, { timeout: 60000 });
  await shot("scene-deleted");

  // ---- WAV downloads and drag-out -------------------------------------------------------
  // A sound whose WAV is not in the samples folder yet: its drag handle says so.
  const row = rows.nth(3);
  const rowTitle = await row.locator(".name .title").textContent();
  await row.locator(".dragOut").dispatchEvent("pointerdown");
  await until(async () => (await lastReply()) !== null, "the sound drag's reply");
  assert.equal((await lastReply()).missingLocalWav, true);
  await page.waitForSelector("#message[data-kind=error]:not([hidden])");
  assert.match(await page.locator("#message").textContent(), /download it first/);
  await shot("drag-sound-missing");

  // Downloaded, the WAV shows its local path and is shown in the file manager.
  const rowWav = path.join(samples, rowTitle.replace(/ /g, "_") + ".wav");
  await row.locator(".rowFiles .wav").click();
  await page.waitForSelector("#results li[data-wav=saved] .rowFiles .reveal:not([hidden])", { timeout: 30000 });
  await page.waitForFunction((p) => document.getElementById("message").textContent === "Saved " + p, rowWav,
                             { timeout: 10000 });
  assert.ok(existsSync(rowWav));
  await shot("wav-downloaded");
  await row.locator(".rowFiles .reveal").click();
  await until(async () => opened().includes(samples), "the samples folder shown");

  // Now the plug-in finds it; the button is already up (no hand on this display), so it
  // answers without a drag.
  await page.evaluate(() => { window.ZevirDragOut.last = null; });
  await row.locator(".dragOut").dispatchEvent("pointerdown");
  await until(async () => (await lastReply()) !== null, "the second sound drag's reply");
  assert.deepEqual(await lastReply(), { ok: true, dropped: false, mouseReleased: true, filePath: rowWav });
  assert.equal((await calls("startSingleSoundWavDrag")).pop()[0].requireMouseDown, true);
  // A layer's handle asks for its sound.
  await layer("A").locator(".head .dragOut").dispatchEvent("pointerdown");
  await until(async () => (await calls("startSingleSoundWavDrag")).length === 3, "the layer's drag");
  assert.equal((await calls("startSingleSoundWavDrag")).pop()[0].id, firstId);

  // A layer's WAV, then the scene's WAVs in their own folder, shown.
  await layer("B").locator(".head .wav").click();
  await page.waitForSelector("#layerB[data-wav=saved]", { timeout: 30000 });
  await page.locator("#sceneWavs").click();
  await page.waitForSelector("#sceneWavFolder:not([hidden])", { timeout: 60000 });
  await page.locator("#sceneWavFolder").click();
  const sceneWavFolder = path.join(samples, "Zevir", "Night Rain");
  await until(async () => opened().includes(sceneWavFolder), "the scene's WAV folder shown");
  assert.equal(readdirSync(sceneWavFolder).filter((f) => f.endsWith(".wav")).length, 3);
  await shot("scene-wavs");

  // Two sounds whose titles give one file name (equal, or apart only by a "#"), loaded into
  // layers C and D from their rows and saved as WAVs: a file each, and the plug-in's saved
  // state names each layer's own.
  const [pairIds, pairTitles] = execFileSync("sqlite3", ["-separator", "\t", served,
    "SELECT group_concat(id, '|'), group_concat(title, '|') FROM (SELECT id, title FROM sounds " +
    "WHERE sound_group = 'zevir' AND replace(title, '#', '') IN (SELECT replace(title, '#', '') FROM sounds " +
    "WHERE sound_group = 'zevir' GROUP BY 1 HAVING count(*) = 2) ORDER BY replace(title, '#', ''), id LIMIT 2);"],
    { encoding: "utf8" }).trim().split("\t").map((t) => t.split("|"));
  assert.equal(pairIds.length, 2, "the catalog holds no two sounds whose titles give one file name");
  await page.locator("#role").selectOption("");
  await page.locator("#query").fill(pairTitles[0].replace(/#/g, ""));
  await searched(() => page.locator("#searchForm button[type=submit]").click());
  for (const i of [0, 1]) {
    await page.locator(`#results li[data-sound-id='${pairIds[i]}'] button[data-layer='${2 + i}']`).click();
    await until(async () => {
      const held = await editor.command("layer " + (2 + i), (l) => (l.startsWith("layer ") ? l : null));
      return held.startsWith("layer 1 ") && held.endsWith(" " + pairIds[i]);
    }, "layer " + "CD"[i] + " loaded with its sound", 30000);
    await layer("CD"[i]).locator(".head .wav").click();
  }
  const savedLayers = async () => JSON.parse(await page.evaluate(() =>
    window.__JUCE__.getNativeFunction("loadPluginInstanceState")())).layers;
  await until(async () => (await savedLayers()).slice(2, 4).every((l, i) => String(l.soundId) === pairIds[i] && l.localWavPath),
              "the pair's WAVs in the saved state");
  const pairWavs = (await savedLayers()).slice(2, 4).map((l) => l.localWavPath);
  assert.ok(pairWavs[0] !== pairWavs[1] && pairWavs.every((f) => existsSync(f) && path.dirname(f) === samples),
            "the pair's WAVs: " + JSON.stringify(pairWavs));
  await shot("same-file-name-pair");
  // The role and the search of before, as the reopened page must show them.
  await page.locator("#role").selectOption("nature");
  await page.locator("#query").fill("");
  await searched(() => page.locator("#searchForm button[type=submit]").click());

  // ---- settings: stem length, samples folder, zoom -----------------------------------------
  await page.locator("#settingsOpen").click();
  await page.waitForFunction(() => / WAV files? /.test(document.getElementById("samplesStats").textContent));
  await page.locator("#stemDuration").selectOption("8");
  await page.locator("#luftsMode").selectOption("-18");
  await page.locator("#swapSoundStyle").selectOption("nature_field");
  await page.locator("#visualLatency").evaluate((e) => { e.value = "120"; e.dispatchEvent(new Event("change")); });
  // A click, then the plug-in's value shown back (the sheet reads the settings again after
  // every change, so a read still on its way may show the old value for a moment).
  for (const on of [true, false]) {
    await page.locator("#autoUpdate").click();
    await pageUntil(page, async (v) => (await window.__JUCE__.getNativeFunction("getPluginSettings")()).autoUpdateCatalog === v,
                    on, { timeout: 10000 });
    await page.waitForFunction((v) => document.getElementById("autoUpdate").checked === v, on, { timeout: 10000 });
  }
  assert.equal(await page.locator("#stemDrag").textContent(), "Drag stem \u00b7 8 s");
  await page.locator("#revealFolder").click();
  const chosen = path.join(home, "Chosen Samples");
  mkdirSync(chosen);
  await editor.command("chooser " + chosen, okLine);
  await page.locator("#chooseFolder").click();
  await page.waitForFunction((p) => document.getElementById("samplesFolder").textContent === p, chosen, { timeout: 10000 });
  assert.ok(existsSync(path.join(chosen, path.basename(rowWav))), "the WAV moved with the folder");
  assert.ok(!existsSync(rowWav));
  samples = chosen;
  await shot("settings");
  await page.locator("#settingsClose").click();

  // The stem: rendered at the stored 8 s, dragged (the button is up: nothing takes it) and,
  // not dropped, deleted again.
  await page.evaluate(() => { window.ZevirDragOut.last = null; });
  await page.locator("#stemDrag").dispatchEvent("pointerdown");
  await until(async () => (await calls("cleanupCancelledDragWav")).length === 1, "the stem's cleanup", 60000);
  const stemReply = await lastReply();
  const stemFile = path.join(chosen, "Zevir", "Night_Rain", "Night_Rain_8s_Seamless.wav");
  // The render ran on the plug-in's workers; the button was up when the file was ready.
  assert.deepEqual(stemReply, { ok: true, dropped: false, mouseReleased: true, filePath: stemFile });
  assert.ok((await calls("getStemDragProgress")).length >= 1, "the handle asked for the render's progress");
  assert.deepEqual((await calls("startAmbienceStemWavDrag")).pop(), [{ sceneName: "Night Rain", durationSec: 8 }]);
  assert.deepEqual((await calls("cleanupCancelledDragWav")).pop(), [stemFile]);
  await until(async () => !existsSync(stemFile), "the stem deleted");
  await shot("stem-dragged");

  // A 30 s stem: the message thread goes on while the workers render it (the handle's progress
  // is answered before the drag's reply). Its longest hold is reported, not asserted.
  await page.locator("#settingsOpen").click();
  await page.locator("#stemDuration").selectOption("30");
  await page.locator("#settingsClose").click();
  await page.evaluate(() => { window.ZevirDragOut.last = null; window.ZevirDragOut.progressSeen = false; });
  await editor.command("hold start", okLine);
  await page.locator("#stemDrag").hover();
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
  await until(async () => (await calls("cleanupCancelledDragWav")).length === 2, "the 30 s stem's cleanup", 300000);
  const hold = await editor.command("hold read", (l) => (l.startsWith("hold ") ? l : null));
  writeFileSync(path.join(artifacts, "zevir-use-stem-hold.txt"),
                "longest message-thread gap during a 30 s stem drag: " + hold.slice(5) + " ms\n");
  assert.equal(await page.evaluate(() => window.ZevirDragOut.progressSeen), true,
               "the render's progress was answered while it ran");
  assert.equal((await lastReply()).mouseReleased, true);
  assert.ok((await lastReply()).filePath.endsWith("Night_Rain_30s_Seamless.wav"));
  await until(async () => !existsSync((await lastReply()).filePath), "the 30 s stem deleted");

  // The zoom resizes the window (the test display is 1280 x 800: 0.75 fits).
  await page.locator("#zoom").selectOption("0.75");
  let size = "";
  for (let i = 0; i < 50 && size !== "size 885x600"; ++i) {
    size = await editor.command("size", (l) => (l.startsWith("size ") ? l : null));
    await page.waitForTimeout(50);
  }
  assert.equal(size, "size 885x600");

  // ---- the rest of the header and the browser -------------------------------------------
  await page.locator("#stage").click({ position: { x: 600, y: 30 } });
  await page.keyboard.press("Space");
  await until(async () => called.has("forwardSpaceToHost"), "Space to the host");
  await searched(() => page.locator("#scopeTabs button[data-scope=recent]").click());
  await searched(() => page.locator("#scopeTabs button[data-scope=owned]").click());
  await page.locator("#scopeTabs button[data-scope=packs]").click();
  await until(async () => called.has("searchZevirPacks") && (await rows.count()) > 0, "the packs");
  // The summary and the pager follow the packs' own reply.
  await until(async () => /^[\d,]+ packs?$/.test(await page.locator("#resultCount").textContent()), "the packs counted");
  assert.equal(await page.locator("#prevPage").isDisabled(), true);
  await rows.first().locator(".web").click();
  await until(async () => opened().some((l) => /^https:\/\/[^/]+\/product-sounds\/[^/]+$/.test(l)), "a pack's web page");
  await searched(() => rows.first().click());
  assert.ok(called.has("getPackSoundsSummary"));
  await searched(() => page.locator("#scopeTabs button[data-scope=all]").click());
  await page.locator("#sceneStop").click();
  await until(async () => called.has("stopAllSounds"), "everything stopped");
  await page.locator("#scenePlay").click();
  await shot("use-done");

  // ---- what this use never called -------------------------------------------------------
  // A reopened window reads the page's saved state back and refreshes its layers' sounds.
  await pageUntil(page, async () => {
    const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
    return typeof text === "string" && text.includes('"sceneName":"Night Rain"') && text.includes('"zoom":0.75');
  }, null, { timeout: 10000 });
  root = await editor.command("reopen", rootLine);
  await page.close();
  await openPage();
  await until(async () => called.has("getSoundsByIds"), "the layers' sounds refreshed");
  // ... and the results of its saved search, with no Search pressed.
  await until(async () => (await page.locator("#results li[data-sound-id]").count()) > 0, "the saved search's results");
  const registry = await page.evaluate(() => window.__JUCE__.initialisationData.__juce__functions);
  assert.equal(registry.length, 58, "the registry: " + JSON.stringify(registry));
  const never = registry.filter((name) => !called.has(name));
  writeFileSync(path.join(artifacts, "zevir-use-uncalled-natives.txt"), never.join("\n") + "\n");
  assert.deepEqual(never.sort(), [...uncalledByDesign].sort(), "natives this use never called");
  assert.deepEqual(problems, []);

  // ---- the host's project, through the installed bundle ----------------------------------
  await editor.command("play on", okLine);
  const stateFile = path.join(artifacts, "zevir-use-project-state.bin");
  assert.match(await editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  const rendered = path.join(artifacts, "zevir-use-restored-render.wav");
  const bundle = path.resolve(process.env.ZEVIR_VST3_MODULE, "..", "..", "..");
  // Blocks come faster than real time: the restore's sound loads land within the first
  // seconds of the render, and the rest of it must sound.
  execFileSync(process.env.TESTHOST, ["render", bundle, "--out", rendered, "--component-state", stateFile,
                                      "--rate", "48000", "--block", "512", "--blocks", "3000"], { env });
  const audio = readWav(rendered);
  const tail = audio.channels[0].length - 48000 * 4;
  assert.ok(rms(audio.channels[0], tail, audio.channels[0].length) > 0.005, "the restored instance is silent");

  // The project reopened with its editor: the page shows what it showed.
  await page.close();
  await editor.stop();
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, ["--state", stateFile], env);
  root = await editor.next(rootLine);
  await openPage();
  assert.equal(await layer("A").locator(".title").textContent(), firstTitle);
  assert.equal(await page.locator("#sceneName").inputValue(), "Night Rain");
  assert.equal(await page.locator("#zoom").inputValue(), "0.75");
  assert.equal(await page.locator("#role").inputValue(), "nature");
  await page.waitForSelector("#layerB[data-load]", { state: "attached" }).catch(() => {});
  await until(async () => /^layer 1 /.test(await editor.command("layer 0", (l) => (l.startsWith("layer ") ? l : null))),
              "the restored layer A loaded", 30000);
  await shot("project-reopened");
});

test("a reopened project with a slow and a lost sound: one notice, the layers' states, its close and Try again",
     { timeout: 480000 }, async () => {
  await page.close();
  await editor.stop();
  const media = await startSlowAndLostMedia(home);
  useMediaHost(home, media.url);
  const state = path.join(home, "reload-project-state.json");
  writeFileSync(state, JSON.stringify({
    layers: [{ index: 0, isLoaded: true, soundId: "900002", title: "Lost Rain", audioUrl: media.lostUrl },
             { index: 1, isLoaded: true, soundId: "900001", title: "Slow Drone", audioUrl: media.slowUrl }],
  }));
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, ["--state", state], env);
  root = await editor.next(rootLine);
  const restored = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  restored.on("pageerror", (e) => problems.push(e.message));
  await restored.goto(root + "index.html?v=2.2.3_e2e");
  await checkReloadNotice(restored, media, {
    slow: { name: "Layer B", node: "#layerB" },
    lost: { name: "Layer A", node: "#layerA" },
    loaded: async (which) =>
      /^layer 1 /.test(await editor.command("layer " + (which === "slow" ? 1 : 0), (l) => (l.startsWith("layer ") ? l : null))),
    shot: (name) => restored.screenshot({ path: path.join(artifacts, "zevir-use-" + name + ".png") }),
  });
  await restored.close();
  await media.service.stop();
  assert.deepEqual(problems, []);
});

test("a reopened project whose two and four sounds fail: the notice reads whole and covers no control",
     { timeout: 240000 }, async () => {
  const media = await startFailingMedia(home);
  useMediaHost(home, media.url);
  const titles = ["Lush Pluck 20 C", "Dusty Vinyl Crackle Long Tail", "Glass Bell 7 F#", "Warm Tape Pad 12"];
  const state = path.join(home, "failed-project-state.json");
  await checkFailedSoundsNotice(async (count) => {
    writeFileSync(state, JSON.stringify({
      layers: titles.slice(0, count).map((title, i) => ({ index: i, isLoaded: true, soundId: String(910000 + i), title,
                                                         audioUrl: media.addresses[i] })),
    }));
    const reopened = startProcess(process.env.ZEVIR_EDITOR_HOST, ["--state", state], env);
    const at = await reopened.next(rootLine);
    const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    p.on("pageerror", (e) => problems.push(e.message));
    p.on("close", () => reopened.stop());
    await p.goto(at + "index.html?v=2.2.3_e2e");
    return p;
  }, { counts: [2, 4], titles,
       shot: (p, name) => p.screenshot({ path: path.join(artifacts, "zevir-use-" + name + ".png") }) });
  await media.service.stop();
  assert.deepEqual(problems, []);
});
