// The page of "Deze Sampler" in a real browser against a real editor: the editor runs in its
// own process (tools/sampler_editor_host) on a private X display, and Debian's chromium,
// headless, driven by playwright-core, uses the page as a person would. Each step leaves a
// screenshot "sampler-page-<step>.png" in the test artifacts.
//
//   SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test sampler.page.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, holdScriptsUntilStateRead, openBrowser, readWav, startProcess } from "./loops-env.mjs";

let home, editor, root, browser, page, serviceUrl, served;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "sampler-page-" + step + ".png") });
}

function patchSnapshot() {
  return page.evaluate(() => window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")());
}

// `lateModules`: the modules after the page's main script arrive only once the plug-in has
// answered the page's read of its state, as on a loaded machine.
async function openPage({ lateModules = false } = {}) {
  const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  p.on("pageerror", (e) => problems.push(String(e)));
  if (lateModules)
    await holdScriptsUntilStateRead(p, /\/js\/(layer-loading|catalog-search|patch-library|drag-out|window-and-preview)\.js/);
  await p.goto(root + "index.html?v=e2e");
  await p.waitForFunction(() => window.samplerPage && document.querySelector("#patchName").textContent !== "—");
  return p;
}

before(async () => {
  assert.ok(process.env.SAMPLER_EDITOR_HOST, "SAMPLER_EDITOR_HOST must be set");
  assert.ok(process.env.CATALOG_SERVICE, "CATALOG_SERVICE must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "sampler-page-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/",
                                 mediaEndpoint: "http://127.0.0.1:9/" }));
  // The desktop's opener is a stand-in that writes down each argument it is given.
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), '#!/bin/sh\nprintf "%s\\n" "$@" >> "' + path.join(home, "opened.log") + '"\n');
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), PATH: bin + ":" + process.env.PATH };
  // Sound files on a local catalog service, as the media host serves them.
  served = path.join(home, "served-sounds");
  mkdirSync(served);
  for (const [name, hz] of [["low.wav", 220], ["high.wav", 660]])
    execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", path.join(served, name), "synth", "1.5", "sine", String(hz), "vol", "0.5"]);
  const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", served], process.env);
  serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  // Sounds are fetched from the catalog's media host only: the local service is it.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/", mediaEndpoint: serviceUrl }));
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

test("a layer's filter mode and root, and the split of the layers, reach the engine", async () => {
  const layerA = "#layer0 .switches select", layerB = "#layer1 .switches select";
  // The lists name what the engine does, from the plug-in's table.
  assert.deepEqual(await page.locator(layerA + "[data-key=filterMode] option").allTextContents(),
                   ["Low-pass 24 dB", "Low-pass 12 dB", "Band-pass", "High-pass"]);
  assert.equal(await page.locator(layerB + "[data-key=rootMidiNote] option").first().textContent(), "C-1");
  await page.selectOption(layerA + "[data-key=filterMode]", { label: "High-pass" });
  await page.selectOption(layerB + "[data-key=rootMidiNote]", { label: "A3" });
  await page.selectOption("#voiceGroup select[data-key=splitMode]", { label: "By key" });
  await page.selectOption("#voiceGroup select[data-key=splitMidiNote]", { label: "E3" });
  // The velocity split's threshold, dragged down as a hand does, while the engine's patch is
  // read slowly (as on a busy machine): after the release the knob never shows a value of the
  // drag that a later one overtook.
  const threshold = page.locator("#voiceGroup .knob[data-key=splitVelocity]");
  const slowReads = "**/__bridge__/call/getEnginePatchSnapshot";
  await page.route(slowReads, async (route) => {
    const answer = await route.fetch();
    await new Promise((resolve) => setTimeout(resolve, 400));
    await route.fulfill({ response: answer }).catch(() => {});
  });
  const dial = await threshold.locator(".dial").boundingBox();
  await page.mouse.move(dial.x + dial.width / 2, dial.y + dial.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i) {
    await page.mouse.move(dial.x + dial.width / 2, dial.y + dial.height / 2 + 8 * i);
    await page.waitForTimeout(30);
  }
  await page.mouse.up();
  const velocity = Number(await threshold.getAttribute("data-value"));
  assert.ok(velocity < 0.6 && velocity >= 0.1, "the threshold went down: " + velocity);
  const shownAfter = await threshold.evaluate((knob) => new Promise((resolve) => {
    const seen = [];
    new MutationObserver(() => seen.push(Number(knob.dataset.value)))
      .observe(knob, { attributes: true, attributeFilter: ["data-value"] });
    setTimeout(() => resolve(seen), 2500);
  }));
  await page.unroute(slowReads);
  assert.ok(shownAfter.every((v) => Math.abs(v - velocity) < 1e-6), "the knob after its release: " + shownAfter + " (let go at " + velocity + ")");
  await page.waitForFunction(() => document.querySelector("#voiceGroup select[data-key=splitMidiNote]")
    .selectedOptions[0].textContent === "E3");
  await page.waitForTimeout(300);
  await shot("2b-layer-settings");

  const patch = await patchSnapshot();
  assert.equal(patch.layers[0].filterMode, 3);
  assert.equal(patch.layers[1].filterMode, 0, "layer B keeps its own filter");
  assert.equal(patch.layers[1].rootMidiNote, 69);
  assert.equal(patch.layers[1].manualRootOverride, true, "a root chosen on the page is the layer's own");
  assert.equal(patch.synth.splitMode, 2);
  assert.equal(patch.synth.splitMidiNote, 64);
  assert.ok(Math.abs(patch.synth.splitVelocity - velocity) < 1e-4, patch.synth.splitVelocity + " vs " + velocity);

  // A reopened window shows what the engine holds.
  await page.close();
  page = await openPage();
  await page.waitForFunction(() => document.querySelector("#layer1 select[data-key=rootMidiNote]")
    .selectedOptions[0].textContent === "A3");
  assert.equal(await page.locator(layerA + "[data-key=filterMode]").inputValue(), "3");
  assert.equal(await page.locator("#voiceGroup select[data-key=splitMode] option:checked").textContent(), "By key");
  const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(size.w <= 1180 && size.h <= 800, "no scrolling: " + JSON.stringify(size));

  // Back to where the patch was, for the steps after this one.
  await page.selectOption(layerA + "[data-key=filterMode]", "0");
  await page.selectOption("#voiceGroup select[data-key=splitMode]", "0");
  await page.waitForFunction(() => document.querySelector("#voiceGroup select[data-key=splitMode]").value === "0");
  await page.waitForTimeout(300);
  assert.equal((await patchSnapshot()).synth.splitMode, 0);
});

test("the keyboard, wheels and stop all reach the engine", async () => {
  const key = page.locator("#keyboard .key[data-note='60']");
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
  await page.mouse.down();
  await page.waitForTimeout(100);
  await page.mouse.up();
  // The wheel as a person moves it; the engine's push reports the new value back.
  const heard = page.evaluate(() => new Promise((resolve) => {
    window.__JUCE__.backend.addEventListener("hostStateChange", (s) => {
      if (Math.abs(s.modWheel - 0.6) < 0.01) resolve(s.modWheel);
    });
  }));
  const wheel = await page.locator("#modWheel").boundingBox();
  await page.mouse.move(wheel.x + wheel.width / 2, wheel.y + wheel.height - 4);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.move(wheel.x + wheel.width / 2, wheel.y + wheel.height * 0.4, { steps: 5 });
  await page.mouse.up();
  const mod = await heard;
  assert.ok(Math.abs(mod - 0.6) < 0.01, "mod wheel " + mod);
  await page.locator("#stopAll").click();
  await page.waitForSelector("#message[data-kind=ok]");
  await shot("3-played");
});

test("snapshot, apply and the page's own state survive a reopened window", async () => {
  await page.locator("#searchCategory").selectOption("lush_pads");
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
  assert.equal(state.search.category, "lush_pads");

  // The later modules (the catalog search among them) arrive after the saved state.
  await page.close();
  page = await openPage({ lateModules: true });
  assert.equal(await page.locator("#octave").textContent(), "C4", "octave 5 starts at MIDI 72, C4");
  assert.equal(await page.locator("#apply").isDisabled(), false);
  await page.waitForFunction(() => document.querySelector("#searchCategory").value === "lush_pads", null,
                             { timeout: 30000 });
  await shot("4-reopened");
  assert.deepEqual(problems, []);
});

test("sounds from the list preview, load into layers and are kept in the samples folder", async () => {
  const samples = path.join(home, "Documents", "Deze Audio", "Samples");
  const sound = (id, title, file) => ({ id, title, packTitle: "Test Pack", audioUrl: serviceUrl + "/sounds/" + file,
                                        downloadUrl: serviceUrl + "/sounds/" + file });
  await page.evaluate((sounds) => window.samplerLoading.setSounds(sounds),
                      [sound(9001, "Low Tone", "low.wav"), sound(9002, "High Tone", "high.wav"), sound(9003, "Gone Tone", "gone.wav")]);
  const row = (id) => page.locator("#soundList li[data-id='" + id + "']");
  assert.equal(await page.locator("#soundList li").count(), 3);

  await row(9001).locator("button", { hasText: "A" }).click();
  await page.waitForFunction(() => document.querySelector("#layer0 .title").textContent === "Low Tone");
  await row(9002).locator("button", { hasText: "B" }).click();
  await page.waitForFunction(() => document.querySelector("#layer1 .title").textContent === "High Tone");
  let patch = await patchSnapshot();
  assert.equal(patch.layers[0].soundId, "9001");
  assert.equal(patch.layers[1].soundId, "9002");
  assert.equal(patch.layers[0].localWavPath, "", "a downloaded sound has no local file yet");
  await page.waitForSelector("#layer0 .wave svg.peaks");
  await page.waitForSelector("#layer1 .wave svg.peaks");

  await row(9002).locator("button", { hasText: "\u25b6" }).click();
  await page.waitForFunction(() => document.querySelector("#soundStatus").textContent.startsWith("Previewing"));
  await shot("5-loaded");

  // A sound the host does not have: the failure shows, and layer B keeps its sound.
  // (This test's catalog has no packs table, so the catalog pane's pack list may show its own
  // error meanwhile: the load's error is waited for by its text.)
  await row(9003).locator("button", { hasText: "B" }).click();
  await page.waitForFunction(() => document.querySelector("#message").dataset.kind === "error" &&
                                   /not loaded/.test(document.querySelector("#message").textContent));
  assert.equal((await patchSnapshot()).layers[1].soundId, "9002");
  await shot("6-failed-load");

  // Keep the listed sounds: two arrive as WAV files, the missing one is reported.
  await page.locator("#keepSounds").click();
  await page.waitForFunction(() => /2 of 3 sounds saved/.test(document.querySelector("#soundStatus").textContent));
  const low = readWav(path.join(samples, "Low_Tone.wav"));
  assert.equal(low.rate, 44100);
  assert.equal(low.channels.length, 2);
  assert.ok(existsSync(path.join(samples, "High_Tone.wav")));
  assert.ok(!existsSync(path.join(samples, "Gone_Tone.wav")));
  assert.equal(await page.locator("#soundList li.local").count(), 2);
  await shot("7-kept");

  // Save the patch's sounds: a copy in the patch's folder, the layers reloaded from disk.
  await page.locator("#savePatchSounds").click();
  await page.waitForFunction(() => /2 of 2 sounds saved/.test(document.querySelector("#soundStatus").textContent));
  patch = await patchSnapshot();
  assert.ok(existsSync(path.join(samples, "Patches", patch.name, "Low_Tone.wav")), "patch copy of " + patch.name);
  assert.equal(patch.layers[0].localWavPath, path.join(samples, "Low_Tone.wav"));

  // "Load both" swaps in the first two listed sounds at once.
  await page.evaluate(() => window.samplerLoading.setSounds([
    { id: 9002, title: "High Tone", localWavPath: "" }, { id: 9001, title: "Low Tone", localWavPath: "" }]));
  await page.locator("#loadBoth").click();
  await page.waitForFunction(() => document.querySelector("#layer0 .title").textContent === "High Tone" &&
                                   document.querySelector("#layer1 .title").textContent === "Low Tone");
  patch = await patchSnapshot();
  assert.equal(patch.layers[0].localWavPath, path.join(samples, "High_Tone.wav"), "found by its title on disk");

  // The list and the preview volume come back with the page.
  await page.evaluate(() => { const v = document.getElementById("previewVolume"); v.value = "1.2"; v.dispatchEvent(new Event("change")); });
  await page.waitForTimeout(400);
  await page.close();
  page = await openPage();
  await page.waitForFunction(() => document.querySelectorAll("#soundList li").length === 2);
  assert.equal(await page.locator("#previewVolume").inputValue(), "1.2");
  assert.doesNotMatch(await page.locator("#soundStatus").textContent(), /No sounds listed/);
  await shot("8-reopened");
  const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(size.w <= 1180 && size.h <= 800, "no scrolling: " + JSON.stringify(size));
  assert.deepEqual(problems, []);
});

// What the stand-in opener has been handed so far, one argument a line.
function opened() {
  const log = path.join(home, "opened.log");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
}

async function waitOpened(count) {
  for (let i = 0; i < 100 && opened().length < count; ++i) await page.waitForTimeout(50);
  return opened();
}

test("patches are saved, listed, loaded and deleted from the patch sheet", async () => {
  const presets = path.join(home, "Documents", "Deze Audio", "Sampler");
  await page.locator("#patchesOpen").click();
  await page.waitForSelector("#librarySheet:not([hidden]) #patchList li.empty");
  const kept = (await patchSnapshot()).synth.voiceMode;

  await page.fill("#patchSaveName", "  My: Patch? ");
  await page.fill("#patchSaveCategory", "Keys");
  await page.fill("#patchSaveTags", "lofi, keys, , dark");
  await page.fill("#patchSaveNotes", "Made in the browser test");
  await page.locator("#patchSaveButton").click();
  await page.waitForSelector("#patchList li[data-file='My Patch.vbsampler']");
  const file = readFileSync(path.join(presets, "My Patch.vbsampler"), "utf8");
  assert.ok(!file.includes("\n"), "one line");
  const saved = JSON.parse(file);
  assert.deepEqual(saved.tags, ["lofi", "keys", "dark"]);
  assert.equal(saved.category, "Keys");
  assert.equal(saved.synth.voiceMode, kept);
  assert.match(await page.locator("#patchList li .name").first().textContent(), /My: Patch\?/);
  await shot("9-patch-saved");

  // Another setting, then the saved patch loads it back.
  await page.selectOption("#voiceGroup select[data-key=voiceMode]", kept === 0 ? "1" : "0");
  await page.waitForTimeout(200);
  assert.notEqual((await patchSnapshot()).synth.voiceMode, kept);
  await page.locator("#patchList li[data-file='My Patch.vbsampler'] button.load").click();
  await page.waitForFunction(() => /Loaded/.test(document.querySelector("#message").textContent));
  assert.equal((await patchSnapshot()).synth.voiceMode, kept);
  assert.match(await page.locator("#patchName").textContent(), /My: Patch\?/);

  // Delete takes a second click.
  const del = page.locator("#patchList li[data-file='My Patch.vbsampler'] button.delete");
  await del.click();
  assert.ok(existsSync(path.join(presets, "My Patch.vbsampler")), "one click deletes nothing");
  await del.click();
  await page.waitForSelector("#patchList li.empty");
  assert.ok(!existsSync(path.join(presets, "My Patch.vbsampler")));
  await shot("10-patch-deleted");
  assert.deepEqual(problems, []);
});

test("settings change the files, the folders open and the sheet comes back with the page", async () => {
  await page.locator("#settingsOpen").click();
  await page.waitForFunction(() => document.querySelector("#samplesPath").textContent !== "");
  const samples = path.join(home, "Documents", "Deze Audio", "Samples");
  assert.equal(await page.locator("#samplesPath").textContent(), samples);
  assert.match(await page.locator("#samplesStats").textContent(), /^\d+ WAV/);
  // A value being typed stays while a settings read (after another change) lands.
  await page.fill("#setLatency", "400");
  const read = page.waitForResponse((r) => r.url().endsWith("/__bridge__/call/getPluginSettings"));
  await page.selectOption("#setPitchBend", "12");
  await (await read).finished();
  await page.waitForFunction(() => document.querySelector("#setPitchBend").value === "12");
  assert.equal(await page.inputValue("#setLatency"), "400", "a settings read replaced the value being typed");
  await page.locator("#setLatency").dispatchEvent("change");
  await page.waitForFunction(() => document.querySelector("#setLatency").value === "250");
  const product = JSON.parse(readFileSync(path.join(home, ".config", "Deze Audio", "sampler_settings.json"), "utf8"));
  assert.equal(product.pitchBendRange, 12);
  assert.equal(product.visualLatencyMs, 250);
  await shot("11-settings");

  const before = opened().length;
  await page.locator("#samplesOpen").click();
  await page.locator("#makerSite").click();
  // The sheet lies over the layers: closed, the layer's file button shows its sound.
  await page.locator("#sheetClose").click();
  await page.locator("#layer0 .head button.reveal").click();
  const log = (await waitOpened(before + 3)).slice(before);
  assert.deepEqual(log.slice().sort(), [samples, samples, "https://www.dezeaudio.com"].sort());
  await page.locator("#settingsOpen").click();

  await page.waitForTimeout(400); // the page saves its state a moment after a change
  await page.close();
  page = await openPage();
  await page.waitForSelector("#librarySheet:not([hidden]) #settingsPane:not([hidden])");
  await page.waitForFunction(() => document.querySelector("#setPitchBend").value === "12");
  await shot("12-settings-reopened");
  const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(size.w <= 1180 && size.h <= 800, "no scrolling: " + JSON.stringify(size));
  assert.deepEqual(problems, []);
});
