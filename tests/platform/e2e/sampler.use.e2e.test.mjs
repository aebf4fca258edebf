// A person's whole use of the page of "Deze Sampler", in headless chromium against a real
// editor (tools/sampler_editor_host, playing) over a generated catalog with tonal one-shots
// and the local catalog service on 127.0.0.1: sounds are searched and previewed, both layers
// loaded (their root notes shown), the on-screen keyboard played, synth settings and the
// arpeggiator changed, a patch generated, saved, listed, loaded and deleted, two sounds whose
// titles give one file name loaded into the layers, kept and saved (a WAV file of its own for
// each), and the riff, the arpeggio and a listed sound dragged out. Each step leaves
// "sampler-use-<nn>-<step>.png" in the test artifacts. The test then lists the natives of the
// editor's registry this use never called: only those the README names with their reason
// may stay uncalled. Last, the host's state after this use goes through the built bundle in
// tools/testhost into a fresh instance: it plays middle C as the used instance does (a null
// test), each layer alone plays its own sound, and an editor reopened on that state shows the
// same patch.
//
//   SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog TESTHOST=<build>/tools/testhost SAMPLER_VST3_MODULE=<bundle's .so> \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test <this file>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, readWav, rms, startProcess } from "./loops-env.mjs";
import { useParameterPanel } from "./params-walk.mjs";
import { noteNativeCalls } from "./page-drivers.mjs";
import { checkFailedSoundsNotice, checkReloadNotice, reloadPending, startFailingMedia, startSlowAndLostMedia,
         useMediaHost } from "./reload-notice.mjs";

// The natives this use of the page leaves uncalled, each with its reason in the README.
const uncalledByDesign = ["browseExternalWavFile", "loadExternalWavIntoLayer", "nativeHttpRequest"];

let home, editor, root, browser, page, step = 0;
const called = new Set();
const problems = [];

async function shot(name) {
  step += 1;
  await page.screenshot({ path: path.join(artifacts, "sampler-use-" + String(step).padStart(2, "0") + "-" + name + ".png") });
}

function patchSnapshot(p = page) {
  return p.evaluate(() => window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")());
}

async function noScrolling() {
  const size = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
  assert.ok(size.w <= 1180 && size.h <= 800, "no scrolling: " + JSON.stringify(size));
}

// Presses a drag handle as a person starts a drag and waits for the page's answer.
async function dragFrom(selector) {
  await page.evaluate(() => { window.samplerDrag.last = null; });
  await page.locator(selector).first().dispatchEvent("pointerdown", { button: 0 });
  await page.waitForFunction(() => window.samplerDrag.last, null, { timeout: 60000 });
  return page.evaluate(() => window.samplerDrag.last);
}

async function openPage(at) {
  const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  p.on("pageerror", (e) => problems.push(String(e)));
  await noteNativeCalls(p, called);
  await p.goto(at + "index.html?v=e2e");
  await p.waitForFunction(() => window.samplerPage && document.querySelector("#patchName").textContent !== "—");
  return p;
}

let env, samples, pair;

// Zero crossings per second of a file's first channel: about twice a tone's pitch, many
// thousands for noise.
function crossingsPerSecond(file) {
  const { rate, channels: [x] } = readWav(file);
  let n = 0;
  for (let i = 1; i < x.length; ++i) if ((x[i - 1] < 0) !== (x[i] < 0)) ++n;
  return (n * rate) / x.length;
}

// How periodic a render is: the highest correlation of its middle with itself shifted by
// 1.5 to 12 ms (a pitched note's period lies there; noise has none).
function periodicity(x, rate) {
  const from = Math.round(0.1 * rate), to = x.length - Math.round(0.012 * rate);
  let best = 0;
  for (let lag = Math.round(0.0015 * rate); lag <= Math.round(0.012 * rate); ++lag) {
    let xy = 0, xx = 0, yy = 0;
    for (let i = from; i < to; ++i) { xy += x[i] * x[i + lag]; xx += x[i] * x[i]; yy += x[i + lag] * x[i + lag]; }
    best = Math.max(best, xy / Math.sqrt(xx * yy || 1));
  }
  return best;
}

before(async () => {
  for (const name of ["SAMPLER_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG", "TESTHOST", "SAMPLER_VST3_MODULE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "sampler-use-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  const cache = path.join(maker, "Cache");
  mkdirSync(cache, { recursive: true });
  const soundCount = 3000;
  execFileSync(process.env.MAKE_CATALOG, ["--out", path.join(cache, "catalog.db"), "--sounds", String(soundCount),
                                          "--tonal-one-shots", "--browser-texts"]);
  writeFileSync(path.join(cache, "catalog_version.json"), JSON.stringify({ version: "1" }));

  // Every catalog sound's preview address serves one short tone (a WAV under the ".mp3"
  // name: loads and downloads read the bytes by their header).
  const served = path.join(home, "served-sounds");
  mkdirSync(served);
  const tone = path.join(home, "tone.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1.5", "sine", "261.63", "vol", "0.5"]);
  // Two sounds whose titles give one WAV file name ("#" is no file name character); the
  // second is served as noise, so that each one's file and layer can be told apart.
  pair = ["Gritty Harp 39 C", "Gritty Harp 39 C#"].map((title) => {
    const id = execFileSync("sqlite3", [path.join(cache, "catalog.db"),
                                        `select id from sounds where title = '${title}' and category = 'one-shot'`])
                 .toString().trim();
    assert.match(id, /^\d+$/, `the catalog holds one "${title}"`);
    return { id, title };
  });
  const noise = path.join(home, "noise.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth", "1.5", "whitenoise", "vol", "0.3"]);
  for (let id = 1; id <= soundCount + 200; ++id)
    symlinkSync(String(id) === pair[1].id ? noise : tone, path.join(served, id + ".mp3"));
  const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", served], process.env);
  const serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: serviceUrl, mediaEndpoint: serviceUrl }));

  // The desktop: "xdg-open" notes what it is asked to open, "zenity" (the folder chooser)
  // answers with the samples folder it already has.
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  samples = path.join(home, "Documents", "Deze Audio", "Samples");
  writeFileSync(path.join(bin, "xdg-open"), '#!/bin/sh\nprintf "%s\\n" "$@" >> "$HOME/opened.log"\n');
  writeFileSync(path.join(bin, "zenity"), '#!/bin/sh\necho "' + samples + '"\n');
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  chmodSync(path.join(bin, "zenity"), 0o755);
  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
          XDG_CACHE_HOME: path.join(home, ".cache"), PATH: bin + ":" + process.env.PATH };
  editor = startProcess(process.env.SAMPLER_EDITOR_HOST, ["--play"], env);
  root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await openPage(root);
});

after(async () => {
  await cleanUp();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a person's whole use of the page", { timeout: 600000 }, async () => {
  await page.waitForFunction(() => /sounds/.test(document.querySelector("#catalogStatus").textContent));
  await shot("opened");
  await noScrolling();

  // ---- search and audition ----
  await page.waitForFunction(() => document.querySelectorAll("#searchPack option").length > 1);
  await page.fill("#searchText", "");
  await page.locator("#searchGo").click();
  await page.waitForFunction(() => document.querySelectorAll("#soundList li").length > 1);
  const first = page.locator("#soundList li").first();
  await first.locator("button", { hasText: "\u25b6" }).click();
  await page.waitForFunction(() => document.querySelector("#soundStatus").textContent.startsWith("Previewing"));
  await shot("searched-previewed");
  await page.locator("#stopPreview").click();
  await page.waitForSelector("#message[data-kind=ok]:text('Preview stopped')");

  // ---- one sound into layer A, layer B cleared, then both layers from the list ----
  const title = await first.locator(".name").textContent();
  await first.locator("button", { hasText: /^A$/ }).click();
  await page.waitForFunction((t) => document.querySelector("#layer0 .title").textContent === t, title);
  await page.locator("#layer1 .head button", { hasText: "Clear" }).click();
  await page.waitForFunction(() => document.querySelector("#layer1 .title").textContent === "Layer B - Empty");

  // ---- both layers loaded, their root notes shown ----
  await page.locator("#loadBoth").click();
  await page.waitForFunction(() => document.querySelector("#soundStatus").textContent === "Both layers loaded",
                             null, { timeout: 30000 });
  await page.waitForSelector("#layer0 .wave svg.peaks");
  await page.waitForSelector("#layer1 .wave svg.peaks");
  let patch = await patchSnapshot();
  for (const i of [0, 1]) {
    assert.ok(patch.layers[i].isLoaded, "layer " + i + " is loaded");
    assert.equal(await page.locator("#layer" + i + " .head .root").textContent(), "Root " + patch.layers[i].rootNoteName);
  }
  await shot("layers-loaded");

  // ---- the keyboard plays: voices in the engine's push ----
  const voices = page.evaluate(() => new Promise((resolve) => {
    let most = 0;
    window.__JUCE__.backend.addEventListener("hostStateChange", (s) => {
      most = Math.max(most, s.activeVoices || 0);
      if (s.activeVoices >= 1 && (s.activeNotes || []).includes(60)) resolve(s.activeVoices);
    });
    setTimeout(() => resolve("no voice within 10 s; most " + most), 10000);
  }));
  const key = page.locator("#keyboard .key[data-note='60']");
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
  await page.mouse.down();
  assert.ok((await voices) >= 1, "a voice sounds");
  await page.waitForFunction(() => Number(document.querySelector("#voices").textContent) >= 1);
  await shot("keyboard-playing");
  await page.mouse.up();
  // The wheels, as a person moves them: pressed, dragged up, let go.
  for (const id of ["modWheel", "pitchBend"]) {
    const wheel = await page.locator("#" + id).boundingBox();
    await page.mouse.move(wheel.x + wheel.width / 2, wheel.y + wheel.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(120);
    await page.mouse.move(wheel.x + wheel.width / 2, wheel.y + wheel.height * 0.3, { steps: 4 });
    await page.mouse.up();
  }

  // ---- synth settings and the arpeggiator ----
  await page.selectOption("#voiceGroup select[data-key=voiceMode]", "0");
  await page.selectOption("#reverbGroup select[data-key=reverbMode]", "2");
  await page.locator("#arpGroup button[data-key=arpEnabled]").click();
  // Each mode the list names is the mode the engine plays.
  for (const [label, mode] of [["Random", 4], ["Chord", 5], ["As played", 3]]) {
    await page.selectOption("#arpGroup select[data-key=arpMode]", { label });
    let played;
    for (let tries = 0; tries < 50 && played !== mode; ++tries, await page.waitForTimeout(100))
      played = (await patchSnapshot()).synth.arpMode;
    assert.equal(played, mode, `"${label}" in the mode list`);
  }
  await page.selectOption("#arpGroup select[data-key=arpMode]", "1");
  await page.selectOption("#arpGroup select[data-key=arpDivision]", "4");
  const dial = page.locator("#reverbGroup .knob[data-key=reverbMix] .dial");
  const dialBox = await dial.boundingBox();
  await page.mouse.move(dialBox.x + dialBox.width / 2, dialBox.y + dialBox.height / 2);
  await page.mouse.down();
  await page.mouse.move(dialBox.x + dialBox.width / 2, dialBox.y + dialBox.height / 2 - 40, { steps: 6 });
  await page.mouse.up();
  await page.waitForTimeout(200);
  patch = await patchSnapshot();
  assert.equal(patch.synth.arpEnabled, true);
  assert.equal(patch.synth.arpMode, 1);
  assert.equal(patch.synth.arpDivision, 4);
  assert.equal(patch.synth.reverbMode, 2);
  assert.ok(patch.synth.reverbMix > 0.05, "reverb mix " + patch.synth.reverbMix);
  await shot("synth-and-arp");

  // ---- the riff and the arpeggio dragged out (the button is not held on the X display:
  // the drag ends at once without a drop, the files stay) ----
  const riff = await dragFrom("#dragRiff");
  assert.equal(riff.ok, true, JSON.stringify(riff));
  assert.match(riff.filePath, /Patches\/.+_C3_Riff\.wav$/);
  const riffWav = readWav(riff.filePath);
  assert.equal(riffWav.rate, 48000);
  assert.equal(riffWav.bits, 24);
  assert.equal(riffWav.channels.length, 2);
  assert.ok(rms(riffWav.channels[0], 0, riffWav.channels[0].length) > 0.001, "the riff is heard");
  const arp = await dragFrom("#dragArp");
  assert.equal(arp.ok, true, JSON.stringify(arp));
  assert.equal(arp.filePath, path.join(home, ".cache", "DezeSampler_MIDI", path.basename(arp.filePath)));
  assert.ok(existsSync(arp.filePath));
  await page.waitForSelector("#message:not([hidden])");
  await shot("riff-and-arp-dragged");

  // ---- a patch generated, then saved, listed, loaded and deleted ----
  // The waveforms drawn so far are marked: after the inspirer both must be drawn anew.
  await page.evaluate(() => document.querySelectorAll(".layer .wave svg.peaks").forEach((s) => s.setAttribute("data-old", "1")));
  await page.selectOption("#searchCategory", "lush_pads");
  await page.locator("#inspire").click();
  await page.waitForSelector("#message[data-kind=ok]:text('Inspired')", { timeout: 60000 });
  await page.waitForFunction(() => document.querySelector("#patchName").textContent !== "Init Clean Sampler",
                             null, { timeout: 30000 });
  patch = await patchSnapshot();
  assert.equal(await page.locator("#patchName").textContent(), patch.name, "the header names the inspired patch");
  assert.equal(await page.locator("#layer1 .title").textContent(), patch.layers[1].title);
  await page.waitForSelector("#layer0 .wave svg.peaks:not([data-old])", { timeout: 30000 });
  await page.waitForSelector("#layer1 .wave svg.peaks:not([data-old])", { timeout: 30000 });
  await shot("inspired");

  const presets = path.join(home, "Documents", "Deze Audio", "Sampler");
  await page.locator("#patchesOpen").click();
  await page.waitForSelector("#librarySheet:not([hidden]) #patchList li.empty");
  await page.fill("#patchSaveName", "Whole Use");
  await page.fill("#patchSaveCategory", "Pads");
  await page.locator("#patchSaveButton").click();
  await page.waitForSelector("#patchList li[data-file='Whole Use.vbsampler']");
  assert.ok(existsSync(path.join(presets, "Whole Use.vbsampler")));
  await shot("patch-saved-listed");
  const kept = (await patchSnapshot()).synth.voiceMode;
  await page.locator("#sheetClose").click();
  await page.selectOption("#voiceGroup select[data-key=voiceMode]", kept === 0 ? "1" : "0");
  await page.waitForTimeout(200);
  await page.locator("#patchesOpen").click();
  await page.locator("#patchList li[data-file='Whole Use.vbsampler'] button.load").click();
  await page.waitForFunction(() => /Loaded/.test(document.querySelector("#message").textContent));
  assert.equal((await patchSnapshot()).synth.voiceMode, kept);
  assert.equal(await page.locator("#patchName").textContent(), "Whole Use");
  await shot("patch-loaded");
  // The same patch saved again under a second name, which is then deleted (two clicks).
  await page.fill("#patchSaveName", "Scratch");
  await page.locator("#patchSaveButton").click();
  await page.waitForSelector("#patchList li[data-file='Scratch.vbsampler']");
  const del = page.locator("#patchList li[data-file='Scratch.vbsampler'] button.delete");
  await del.click();
  await del.click();
  await page.waitForSelector("#patchList li[data-file='Scratch.vbsampler']", { state: "detached" });
  assert.ok(!existsSync(path.join(presets, "Scratch.vbsampler")));
  await shot("patch-deleted");

  // ---- settings, folders, the maker's site and a layer's file ----
  await page.locator("#settingsOpen").click();
  await page.waitForFunction(() => document.querySelector("#samplesPath").textContent !== "");
  await page.locator("#samplesChoose").click();
  await page.waitForFunction(() => /samples folder|Samples/.test(document.querySelector("#message").textContent), null,
                             { timeout: 20000 }).catch(() => {});
  await page.evaluate(() => { const z = document.getElementById("setZoom"); z.value = "1"; z.dispatchEvent(new Event("change")); });
  await page.fill("#setLatency", "120");
  await page.locator("#setLatency").dispatchEvent("change");
  await page.locator("#samplesOpen").click();
  await page.locator("#presetsOpen").click();
  await page.locator("#makerSite").click();
  await shot("settings");
  await page.locator("#sheetClose").click();
  await page.locator("#layer0 .head button.reveal").click();

  // ---- two sounds whose titles give one file name, into layers A and B ----
  // The text first: a new instrument category searches at once.
  await page.fill("#searchText", pair[0].title);
  await page.selectOption("#searchCategory", "all");
  await page.waitForFunction((ids) => ids.every((id) => document.querySelector(`#soundList li[data-id='${id}']`)),
                             pair.map((s) => s.id));
  for (const [i, s] of pair.entries()) {
    await page.locator(`#soundList li[data-id='${s.id}'] button`, { hasText: "AB"[i] }).click();
    await page.waitForFunction(([n, t]) => document.querySelector(`#layer${n} .title`).textContent === t, [i, s.title]);
  }
  // Each layer's root note is its own sound's: the tone's C, the noise's C# from its key.
  await page.waitForFunction(() => /^Root C#/.test(document.querySelector("#layer1 .root").textContent));
  assert.match(await page.locator("#layer0 .root").textContent(), /^Root C-?\d$/);

  // ---- the listed sounds kept: a WAV file each, and the count is of the folder's files (the
  // copies a saved patch keeps in "Patches" aside) ----
  const listed = await page.locator("#soundList li").count();
  await page.locator("#keepSounds").click();
  await page.waitForFunction(() => /sounds saved/.test(document.querySelector("#soundStatus").textContent), null,
                             { timeout: 60000 });
  const keptWavs = readdirSync(samples, { recursive: true })
                     .filter((f) => f.endsWith(".wav") && !f.startsWith("Patches" + path.sep));
  assert.ok(readdirSync(samples, { recursive: true }).some((f) => f.startsWith("Patches" + path.sep) && f.endsWith(".wav")),
            "a saved patch's copies lie in Patches");
  assert.equal(await page.locator("#soundStatus").textContent(),
               `${listed} of ${listed} sounds saved \u00b7 ${keptWavs.length} WAV files in the samples folder`);
  const pairWavs = keptWavs.filter((f) => /^Gritty_Harp_39_C(_\d+)?\.wav$/.test(f));
  assert.equal(pairWavs.length, 2, "two files: " + keptWavs.join(", "));
  assert.equal(readWav(path.join(samples, pairWavs[0])).rate, 44100);
  await page.waitForSelector("#soundList li.local");
  await shot("kept");
  const sound = await dragFrom(`#soundList li.local[data-id='${pair[1].id}'] .drag-handle`);
  assert.equal(sound.ok, true, JSON.stringify(sound));
  assert.equal(sound.mouseReleased, true, "the button is up on the X display: no drag");
  assert.ok(sound.filePath.startsWith(samples + "/"), sound.filePath);
  // The layers' sounds saved with the patch: each layer names its own file, with its own
  // sound in it, and the patch's folder holds a copy of each.
  await page.locator("#savePatchSounds").click();
  await page.waitForFunction(() => /^\d+ of \d+ sounds saved$/.test(document.querySelector("#soundStatus").textContent),
                             null, { timeout: 60000 });
  assert.equal(await page.locator("#soundStatus").textContent(), "2 of 2 sounds saved");
  const files = (await patchSnapshot()).layers.map((l) => l.localWavPath);
  assert.notEqual(files[0], files[1]);
  assert.deepEqual(files.map((f) => path.basename(f)).sort(), [...pairWavs].sort());
  assert.ok(crossingsPerSecond(files[0]) < 1000 && crossingsPerSecond(files[1]) > 5000,
            "layer A's file holds the tone, layer B's the noise: " + files.map(crossingsPerSecond));
  const patchFolder = path.join(samples, "Patches", await page.locator("#patchName").textContent());
  for (const f of files) assert.ok(existsSync(path.join(patchFolder, path.basename(f))), f + " copied");
  assert.equal(sound.filePath, files[1], "the row's drag hands its own file");
  // One sound in both layers: Save writes one file and says so.
  await page.locator(`#soundList li[data-id='${pair[0].id}'] button`, { hasText: "B" }).click();
  await page.waitForFunction((t) => document.querySelector("#layer1 .title").textContent === t, pair[0].title);
  await page.locator("#savePatchSounds").click();
  await page.waitForFunction(() => /^1 of /.test(document.querySelector("#soundStatus").textContent), null, { timeout: 60000 });
  assert.equal(await page.locator("#soundStatus").textContent(), "1 of 1 sound saved \u00b7 one file for both layers");
  assert.ok(await page.$eval("#soundStatus", (e) => e.scrollWidth <= e.clientWidth), "the saved count reads whole");
  const shared = (await patchSnapshot()).layers.map((l) => l.localWavPath);
  assert.deepEqual(shared, [files[0], files[0]]);
  // Layer B takes its own sound again (the restore below compares both layers).
  await page.locator(`#soundList li[data-id='${pair[1].id}'] button`, { hasText: "B" }).click();
  await page.waitForFunction((t) => document.querySelector("#layer1 .title").textContent === t, pair[1].title);
  await page.waitForFunction(() => /^Root C#/.test(document.querySelector("#layer1 .root").textContent));
  assert.deepEqual((await patchSnapshot()).layers.map((l) => l.localWavPath), files);
  // The owned sounds, the listed packs, a pack and the catalog update.
  await page.locator("#ownedSounds").click();
  await page.waitForFunction(() => document.querySelectorAll("#soundList li").length >= 1);
  await page.locator("#listedPacks").click();
  await page.waitForTimeout(500);
  const packs = await page.locator("#searchPack option").count();
  if (packs > 1) {
    await page.selectOption("#searchPack", { index: 1 });
    await page.waitForTimeout(500);
  }
  await page.locator("#catalogUpdate").click();
  await page.waitForTimeout(500);
  await page.locator("#stopAll").click();
  await page.locator("#instrument").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Space"); // to the host's transport
  await shot("catalog-helpers");

  // ---- the panel of every parameter ----
  await useParameterPanel(page);

  // ---- what this use never called ----
  await page.waitForTimeout(500);
  const names = await page.evaluate(() => window.__JUCE__.initialisationData.__juce__functions);
  assert.ok(Array.isArray(names) && names.length === 51, "the registry's names: " + JSON.stringify(names));
  const never = names.filter((name) => !called.has(name));
  writeFileSync(path.join(artifacts, "sampler-use-uncalled-natives.txt"), never.join("\n") + "\n");
  assert.deepEqual(never.sort(), [...uncalledByDesign].sort(), "natives this use never called");
  assert.deepEqual(problems, []);
});

test("the state after this use restores into a fresh instance that plays alike and shows the same",
     { timeout: 300000 }, async () => {
  // The arpeggiator keeps its own clock in the editor's stand-in host and the host's beat in
  // the test host: it is switched off, so both play the one held note.
  if ((await patchSnapshot()).synth.arpEnabled)
    await page.locator("#arpGroup button[data-key=arpEnabled]").click();
  // The mod wheel is the player's hand, not the project's: it goes back to rest, pulled
  // below its lower end.
  const modWheel = await page.locator("#modWheel").boundingBox();
  await page.mouse.move(modWheel.x + modWheel.width / 2, modWheel.y + modWheel.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.move(modWheel.x + modWheel.width / 2, modWheel.y + modWheel.height + 40, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction(() => document.getElementById("modWheel").getAttribute("aria-valuenow") === "0.00");
  await page.waitForTimeout(600); // the page saves its state a moment after a change
  const used = await patchSnapshot();
  assert.equal(used.synth.arpEnabled, false);
  assert.ok(used.layers[0].isLoaded && used.layers[1].isLoaded, "both layers hold sounds");

  // The host saves the project; the used instance renders middle C from a fresh start.
  const stateFile = path.join(artifacts, "sampler-use-project-state.bin");
  assert.match(await editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  const usedRender = path.join(artifacts, "sampler-use-used-render.wav");
  assert.match(await editor.command("render " + usedRender, (l) => (/^(rendered|failed)/.test(l) ? l : null)),
               /^rendered 48128/);

  // The built bundle, restored from that state in the test host, plays the same note. The
  // render is the host's offline kind, which waits for the sounds the restore is still loading.
  const restoredRender = path.join(artifacts, "sampler-use-restored-render.wav");
  const bundle = path.resolve(process.env.SAMPLER_VST3_MODULE, "..", "..", "..");
  execFileSync(process.env.TESTHOST, ["render", bundle, "--out", restoredRender, "--component-state", stateFile,
                                      "--rate", "48000", "--block", "512", "--blocks", "94", "--note", "60",
                                      "--settle-ms", "4000", "--offline", "1"], { env });
  const a = readWav(usedRender), b = readWav(restoredRender);
  assert.equal(b.rate, 48000);
  assert.equal(a.channels[0].length, b.channels[0].length);
  // Alike: the same level (the bundle once ran with the loop player's settings, so its
  // loudness normalisation differed) and, after matching it, what is left of the difference
  // at least 20 dB below the note (the ratio is written down beside the renders).
  const levels = [];
  for (const c of [0, 1]) {
    const x = a.channels[c], y = b.channels[c];
    const signal = rms(x, 0, x.length);
    assert.ok(signal > 0.005, "the used instance plays middle C: " + signal);
    let xy = 0, yy = 0;
    for (let i = 0; i < x.length; ++i) { xy += x[i] * y[i]; yy += y[i] * y[i]; }
    const gain = yy > 0 ? xy / yy : 0;
    levels.push(gain);
    const residual = new Float32Array(x.length);
    for (let i = 0; i < residual.length; ++i) residual[i] = x[i] - gain * y[i];
    const rest = rms(residual, 0, residual.length);
    assert.ok(rest < 0.1 * signal, `channel ${c}: the restored instance differs by ${rest} against ${signal}`);
    assert.ok(Math.abs(gain - 1) < 0.05, `channel ${c}: level ratio ${gain}`);
  }
  // The project names each layer's own file.
  const saved = [...readFileSync(stateFile, "latin1").matchAll(/"soundId": "(\d+)",[^}]*?"localWavPath": "([^"]*)"/g)];
  assert.deepEqual(saved.map((m) => [m[1], m[2]]), used.layers.map((l) => [l.soundId, l.localWavPath]));
  assert.deepEqual(used.layers.map((l) => l.soundId), pair.map((s) => s.id));

  // Each layer plays its own sound: layer A alone a pitched note, layer B alone its noise.
  const alone = [];
  for (const muted of [1, 0]) {
    const mute = page.locator(`#layer${muted} .switches button[data-key=muted]`);
    await mute.click();
    await page.waitForFunction((i) => window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")()
                                 .then((p) => p.layers[i].muted), muted);
    const file = path.join(artifacts, `sampler-use-layer-${"AB"[1 - muted]}-alone.wav`);
    assert.match(await editor.command("render " + file, (l) => (/^(rendered|failed)/.test(l) ? l : null)), /^rendered/);
    await mute.click();
    alone.push(periodicity(readWav(file).channels[0], 48000));
  }
  assert.ok(alone[0] > 0.8 && alone[1] < 0.4, "periodicity of layer A alone, layer B alone: " + alone);
  writeFileSync(path.join(artifacts, "sampler-use-null-test.txt"),
                "level of the used instance over the restored one, per channel: " + levels.join(" ") + "\n" +
                "periodicity of layer A alone and of layer B alone: " + alone.join(" ") + "\n");

  // An editor reopened on the project shows the same patch and layers.
  const reopened = startProcess(process.env.SAMPLER_EDITOR_HOST, ["--state", stateFile], env);
  const secondRoot = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  const second = await openPage(secondRoot);
  await second.waitForFunction((t) => document.querySelector("#layer1 .title").textContent === t,
                               used.layers[1].title, { timeout: 60000 });
  for (const selector of ["#patchName", "#layer0 .title", "#layer1 .title", "#layer0 .head .root", "#octave"])
    assert.equal(await second.locator(selector).textContent(), await page.locator(selector).textContent(), selector);
  assert.equal(await second.locator("#arpGroup select[data-key=arpMode]").inputValue(),
               await page.locator("#arpGroup select[data-key=arpMode]").inputValue());
  await second.waitForSelector("#layer0 .wave svg.peaks");
  await second.screenshot({ path: path.join(artifacts, "sampler-use-" + String(++step).padStart(2, "0") + "-reopened.png") });
  await second.close();
  await reopened.stop();
  assert.deepEqual(problems, []);
});

test("a reopened project whose two sounds fail: the notice reads whole and covers no control",
     { timeout: 240000 }, async () => {
  const media = await startFailingMedia(home);
  useMediaHost(home, media.url);
  const titles = ["Lush Pluck 20 C", "Dusty Vinyl Crackle Long Tail"];
  const state = path.join(home, "failed-project-state.json");
  let reopened = null;
  await checkFailedSoundsNotice(async (count) => {
    writeFileSync(state, JSON.stringify({
      layers: titles.slice(0, count).map((title, i) => ({ isLoaded: true, soundId: String(910000 + i), title,
                                                         audioUrl: media.addresses[i] })),
    }));
    reopened = startProcess(process.env.SAMPLER_EDITOR_HOST, ["--state", state], env);
    const at = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
    const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    p.on("pageerror", (e) => problems.push(String(e)));
    p.on("close", () => reopened.stop());
    await p.goto(at + "index.html?v=e2e");
    return p;
  }, { counts: [2], titles, shot: (p, name) => p.screenshot({ path: path.join(artifacts, "sampler-use-" + name + ".png") }) });
  await reopened.stop();
  await media.service.stop();
  assert.deepEqual(problems, []);
});

test("a reopened project with a slow and a lost sound: one notice, the layers' states, its close and Try again",
     { timeout: 480000 }, async () => {
  const media = await startSlowAndLostMedia(home);
  useMediaHost(home, media.url);
  const state = path.join(home, "reload-project-state.json");
  writeFileSync(state, JSON.stringify({
    layers: [{ isLoaded: true, soundId: "900002", title: "Lost Bell", audioUrl: media.lostUrl },
             { isLoaded: true, soundId: "900001", title: "Slow Pad", audioUrl: media.slowUrl }],
  }));
  const reopened = startProcess(process.env.SAMPLER_EDITOR_HOST, ["--state", state], env);
  const at = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  const restored = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  restored.on("pageerror", (e) => problems.push(String(e)));
  await restored.goto(at + "index.html?v=e2e");
  await checkReloadNotice(restored, media, {
    slow: { name: "Layer B", node: "#layer1" },
    lost: { name: "Layer A", node: "#layer0" },
    loaded: async (which) => {
      const index = which === "slow" ? 1 : 0;
      return !(await reloadPending(restored, index)) && restored.evaluate(async (i) => {
        const patch = await window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")();
        const layer = patch && patch.layers && patch.layers[i];
        return !!layer && layer.isLoaded;
      }, index);
    },
    shot: (name) => restored.screenshot({ path: path.join(artifacts, "sampler-use-" + name + ".png") }),
  });
  // The layer that came back shows its sound, as one the page loaded does.
  await restored.waitForFunction(() => document.querySelector("#layer0 .title").textContent === "Lost Bell" &&
                                       document.querySelector("#layer0 .wave svg.peaks"), null, { timeout: 20000 });
  await restored.close();
  await reopened.stop();
  await media.service.stop();
  assert.deepEqual(problems, []);
});
