// A person's whole use of the page of "Deze Loops", in headless chromium against a real
// editor (tools/editor_host) and the local catalog service on 127.0.0.1: the catalog is
// updated from nothing, then searched, sorted, filtered and browsed by pack; a loop is
// previewed, moved, looped and transposed; a stack is generated around a locked lane; a
// lane gets a loop region, a bus and other speeds; stacks are saved, listed, loaded and
// deleted; the lanes' WAVs are downloaded, revealed and dragged out with the mix; the
// samples folder and the zoom change. Each step leaves "loops-use-<nn>-<step>.png" in the
// test artifacts. At the end the test lists the natives of the editor's registry this use
// never called: only those the README names with their reason may stay uncalled.
//
// The desktop is stood in for by two scripts on the editor's PATH: "xdg-open" notes what it
// is asked to open, and "zenity" (JUCE's folder chooser on Linux) answers with a folder.
// The editor's window itself, JUCE's web view with the same page, is kept as a screenshot at
// 1180x800 and, after the zoom, at 1475x1000 (the X screen must be larger: xvfb-run -s
// "-screen 0 1600x1100x24"). Environment as for loops.page.e2e.test.mjs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, linkSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { artifacts, cleanUp, loopsFullPushState, makeHome, openBrowser, pageUntil, requireEnvironment,
         startEditor } from "./loops-env.mjs";
import { noteNativeCalls } from "./page-drivers.mjs";
import { checkReloadNotice, reloadPending, startSlowAndLostMedia, useMediaHost } from "./reload-notice.mjs";
import { useParameterPanel } from "./params-walk.mjs";

// The natives this use of the page leaves uncalled, each with its reason in the README.
const uncalledByDesign = ["nativeHttpRequest", "prepareSoundFile", "saveCachedDuration", "getCachedDurations", "getAllHostParams",
                          "isLeftMouseButtonDown", "setNativeTrackMetadata"];

let h, editor, browser, page, step = 0;
const called = new Set();
const problems = [];

async function shot(name) {
  step += 1;
  await page.screenshot({ path: path.join(artifacts, "loops-use-" + String(step).padStart(2, "0") + "-" + name + ".png") });
}

// The state of a full push asked for now (calls made before it have been applied).
const hostState = () => loopsFullPushState(page);

async function until(predicate, arg, timeout = 30000) {
  await page.waitForFunction(predicate, arg, { timeout });
}

// The editor's own window (JUCE's web view showing the same page, on the test's X display)
// at `width` x `height`, kept as "loops-use-webview-<width>x<height>.png"; it must show
// something (not one flat colour).
async function webViewShot(width, height) {
  let id = null;
  for (let attempt = 0; attempt < 40 && !id; ++attempt) {
    const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
    const line = tree.split("\n").find((l) => l.includes(`${width}x${height}+`));
    id = line ? line.trim().split(/\s+/)[0] : null;
    if (!id)
      await new Promise((r) => setTimeout(r, 250));
  }
  assert.ok(id, `no ${width}x${height} editor window on the display`);
  await new Promise((r) => setTimeout(r, 1500)); // the web view repaints at its new size
  const file = path.join(artifacts, `loops-use-webview-${width}x${height}.png`);
  execFileSync("sh", ["-c", `xwd -id ${id} -silent | convert xwd:- "${file}"`]);
  const [w, h, spread] = execFileSync("convert", [file, "-format", "%w %h %[fx:standard_deviation]", "info:"], { encoding: "utf8" })
    .trim().split(" ").map(Number);
  assert.deepEqual([w, h], [width, height]);
  assert.ok(spread > 0.02, `the ${width}x${height} web view shows a flat picture (${spread})`);
}

function opened() {
  const log = path.join(h.home, "opened.log");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
}

// Runs `action` and waits for the result list it asks for.
async function searched(action) {
  const n = await page.evaluate(() => Number(document.body.dataset.searches || 0));
  await action();
  await page.waitForFunction((k) => Number(document.body.dataset.searches || 0) > k, n, { timeout: 30000 });
}

async function rowMetas() {
  return page.locator("#results li .meta").allTextContents();
}

const bpmOf = (meta) => Number((/(\d+) BPM/.exec(meta) || [])[1]);

// One served MP3 under every loop id of the catalog, so any loop the page or the generator picks plays.
async function serveEveryLoop() {
  const wav = path.join(h.home, "loop.wav"), mp3 = path.join(h.home, "loop.mp3");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4", "sine", "330", "vol", "0.5"]);
  execFileSync("lame", ["--quiet", "-b", "192", wav, mp3]);
  const ids = await page.evaluate(async () => {
    const all = [];
    for (let p = 1; p <= 4; ++p) {
      const r = await window.dezePage.native("searchCatalog", { page: p, limit: 1000 });
      (r.sounds || []).forEach((s) => all.push(String(s.id)));
      if (!r.totalPages || p >= r.totalPages) break;
    }
    return all;
  });
  for (const id of ids)
    if (!existsSync(path.join(h.sounds, id + ".mp3")))
      linkSync(mp3, path.join(h.sounds, id + ".mp3"));
  return ids.length;
}

// Two loops of different ids whose titles give one WAV file name (equal, or apart only by a
// "#", which a file name drops), as packs repeat titles.
async function sameFileNamePair() {
  return page.evaluate(async () => {
    const seen = new Map();
    for (let p = 1; p <= 4; ++p) {
      const r = await window.dezePage.native("searchCatalog", { page: p, limit: 1000 });
      for (const s of r.sounds || []) {
        const name = String(s.title || "").replace(/#/g, "").trim();
        const other = seen.get(name);
        if (name && other && String(other.id) !== String(s.id))
          return [other, s].map((x) => ({ id: String(x.id), title: String(x.title) }));
        seen.set(name, s);
      }
      if (!r.totalPages || p >= r.totalPages) break;
    }
    return null;
  });
}

// Points the catalog updates at `url` (the plug-in reads the address at each update).
function catalogAt(url) {
  const file = path.join(h.home, ".config", "Deze Audio", "settings.json");
  writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), catalogEndpoint: url }));
}

before(async () => {
  requireEnvironment(assert);
  h = await makeHome({ catalog: false, serviceArgs: ["--rate", "400000", "--repeated-titles"] });
  // The editor fetches a missing catalog as it opens. That fetch goes where nothing answers,
  // so the catalog is still missing when the person presses "Update catalog": on a loaded
  // machine the browser came up after a first fetch from the service had already ended.
  catalogAt("http://127.0.0.1:9/");
  const bin = path.join(h.home, "bin");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), '#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened.log"\n');
  writeFileSync(path.join(bin, "zenity"), '#!/bin/sh\ncat "$HOME/chosen-folder"\n');
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  chmodSync(path.join(bin, "zenity"), 0o755);
  h.env.PATH = bin + ":" + process.env.PATH;
  editor = await startEditor(h);
  browser = await openBrowser(h.home);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await noteNativeCalls(page, called);
  await page.goto(editor.root + "index.html?v=e2e");
});

after(async () => {
  await cleanUp();
});

// Waits until the element shows a text matching `pattern` (a knob's text is the parameter's
// own, asked of the plug-in after each move); fails naming what it shows.
async function showsText(selector, pattern) {
  try {
    await page.waitForFunction(([sel, source]) => new RegExp(source).test(document.querySelector(sel)?.textContent || ""),
                               [selector, pattern.source], { timeout: 10000 });
  } catch (e) {
    assert.match(await page.textContent(selector), pattern, selector);
  }
}

test("a person's whole use of the page", { timeout: 600000 }, async () => {
  // ---- the catalog, updated from nothing, with its progress shown ----
  const seen = [];
  await page.exposeFunction("noteStatus", (text) => seen.push(text));
  await page.evaluate(() => new MutationObserver(() => window.noteStatus(document.querySelector("#catalogText").textContent))
    .observe(document.querySelector("#catalogStatus"), { subtree: true, childList: true, characterData: true }));
  await pageUntil(page, async () => {
    const status = await window.dezePage.native("getCatalogStatus");
    return status && !status.isUpdating;
  });
  catalogAt(h.serviceUrl);
  await page.click("#catalogUpdate");
  await until(() => !document.querySelector("#catalogProgress").hidden || document.querySelector("#results li"), null, 30000);
  await shot("catalog-updating");
  await page.waitForSelector("#results li", { timeout: 240000 });
  assert.ok(seen.some((t) => /%/.test(t)), "no progress was shown: " + JSON.stringify(seen.slice(0, 10)));
  assert.match(await page.textContent("#nativeStatus"), /^[1-9][0-9]* loops in the catalog$/);
  assert.ok((await serveEveryLoop()) > 100);
  await shot("catalog-ready");

  // ---- search, sort, filter ----
  await searched(() => page.selectOption("#sort", "bpm_asc"));
  let bpms = (await rowMetas()).map(bpmOf);
  assert.ok(bpms.length > 5 && bpms.every((b, i) => i === 0 || b >= bpms[i - 1]), "not ascending: " + bpms.slice(0, 20));
  await searched(() => page.selectOption("#sort", "bpm_desc"));
  bpms = (await rowMetas()).map(bpmOf);
  assert.ok(bpms.every((b, i) => i === 0 || b <= bpms[i - 1]), "not descending: " + bpms.slice(0, 20));
  await page.fill("#bpm", "120");
  await searched(() => page.dispatchEvent("#bpm", "change"));
  bpms = (await rowMetas()).map(bpmOf);
  assert.ok(bpms.length > 0 && bpms.every((b) => Math.abs(b - 120) <= 3), "tempo filter: " + bpms);
  await searched(() => page.selectOption("#key", "A"));
  const keyed = await rowMetas();
  assert.ok(keyed.every((m) => /· A Major/.test(m)), "key filter: " + keyed.slice(0, 5));
  await shot("search-sorted-filtered");
  await page.fill("#bpm", "");
  await searched(() => page.selectOption("#key", "all"));
  const genre = await page.locator("#genre option").nth(1).getAttribute("value");
  assert.ok(genre, "the genre list is empty");
  await searched(() => page.selectOption("#genre", genre));
  assert.ok((await page.locator("#results li").count()) > 0, "nothing of the genre " + genre);

  // ---- packs: those of the listed loops, the packs scope, one pack opened with its summary ----
  const packCount = await (await page.waitForFunction(() => {
    const m = /from (\d+) packs$/.exec(document.querySelector("#catalogText").textContent);
    return m ? Number(m[1]) : 0;
  }, null, { timeout: 30000 })).jsonValue();
  await page.click("#catalogText");
  await until((n) => !document.querySelector("#packs").hidden && document.querySelectorAll("#packs li").length === n, packCount);
  const packGenres = await page.locator("#packs li .meta").allTextContents();
  assert.ok(packCount > 0 && packGenres.every((m) => m.includes(genre)), "packs of the listed loops: " + packGenres.slice(0, 3));
  await page.click(".scopes button[data-scope=packs]");
  await page.waitForSelector("#packs li", { timeout: 20000 });
  const packName = await page.locator("#packs li .name").first().textContent();
  await page.locator("#packs li").first().click();
  // The pack's own rows: the list keeps the earlier search's rows (hidden) until they come.
  await until((name) => /sounds/.test(document.querySelector("#packSummary").textContent) &&
                        document.querySelector("#catalogText").textContent.endsWith(" in \u201c" + name + "\u201d") &&
                        !document.querySelector("#results").hidden && document.querySelector("#results li"), packName);
  assert.equal(await page.textContent("#packTitle"), packName);
  const packMetas = await rowMetas();
  assert.ok(packMetas.every((m) => m.endsWith(packName)), "rows outside the pack: " + packMetas.slice(0, 3));
  await until(() => document.querySelector("#results li[data-wave='1']"), null, 30000);
  await shot("pack-open");

  // ---- audition: play, seek on its waveform, loop, transpose, pause and resume ----
  const first = await page.locator("#results li").first().getAttribute("data-sound-id");
  await page.locator("#results li").first().locator("button.preview").click();
  await until((id) => window.dezePage.state() && window.dezePage.state().auditionSoundId === id, first);
  await until(() => document.querySelector("#auditionWave").dataset.wave === "1");
  const wave = await page.locator("#auditionWave").boundingBox();
  await page.mouse.click(wave.x + wave.width * 0.6, wave.y + wave.height / 2);
  const seeked = (await hostState()).auditionProgress;
  assert.ok(seeked > 0.5 && seeked < 0.9, "seek to 60 % landed at " + seeked);
  await page.uncheck("#auditionLoop");
  await page.locator("#auditionVolume").fill("0.5");
  assert.equal(await page.textContent("#auditionVolumeOut"), "-6.0 dB");
  await page.locator("#auditionPitch").fill("3");
  assert.equal((await hostState()).auditionPitch, 3);
  assert.equal(await page.textContent("#auditionPitchOut"), "+3 st");
  await page.click("#auditionToggle");
  assert.equal((await hostState()).auditionPlaying, false);
  await shot("audition-paused");
  await page.click("#auditionToggle");
  assert.equal((await hostState()).auditionPlaying, true);
  await page.check("#auditionLoop");
  await page.click("#auditionStop");

  // ---- a stack generated around lane 2, locked ----
  await searched(() => page.click(".scopes button[data-scope=all]"));
  await searched(() => page.selectOption("#genre", ""));
  const rows = await page.locator("#results li").evaluateAll((r) => r.slice(0, 4).map((li) => li.dataset.soundId));
  for (let lane = 0; lane < 4; ++lane)
    await page.locator(`#results li[data-sound-id='${rows[lane]}'] button[data-lane='${lane}']`).click();
  await until((want) => want.every((id, i) => window.dezePage.state().tracks[i].soundId === id), rows, 60000);
  await page.locator("#lanes .lane").nth(1).locator("[data-act=lock]").check();
  await page.fill("#seed", "4242");
  await page.dispatchEvent("#seed", "change");
  await page.click("#generate");
  await until((kept) => {
    const t = window.dezePage.state().tracks;
    return t[1].soundId === kept[1] && t[0].soundId !== kept[0] && t[2].soundId !== kept[2] && t[3].soundId !== kept[3] &&
           t.every((x) => x.isLoaded);
  }, rows, 60000);
  const generated = await hostState();
  assert.equal(generated.tracks[1].isLocked, true);
  assert.equal(generated.tracks[1].soundId, rows[1]);
  await shot("generated-lane-2-locked");

  // ---- lane 1: a loop region dragged on its waveform ----
  await until(() => document.querySelector("#lanes .lane").dataset.wave === "1", null, 30000);
  const box = await page.locator("#lanes .lane").first().locator(".waveBox").boundingBox();
  await page.mouse.move(box.x + box.width * 0.26, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(box.x + box.width * (0.26 + 0.058 * i), box.y + box.height / 2);
  await page.mouse.up();
  // From 26 % to 55 % of the loop, widened to whole beats (a pixel either way may cross a beat).
  const region = (await hostState()).tracks[0];
  const beats = region.cleanLoopBeats, end = region.loopStartBeats + region.loopLengthBeats;
  assert.ok(beats > 0);
  assert.ok([Math.floor(beats * 0.25), Math.floor(beats * 0.27)].includes(region.loopStartBeats), JSON.stringify(region));
  assert.ok([Math.ceil(beats * 0.54), Math.ceil(beats * 0.56)].includes(end), JSON.stringify(region));
  await page.click("#playAll");
  await until(() => Number(document.querySelector("#lanes .lane").dataset.progress) > 0, null, 30000);
  await shot("lane-1-region");

  // ---- lane 3 to its bus; speeds ----
  await page.selectOption("#allBus", "1");
  assert.deepEqual((await hostState()).tracks.map((t) => t.outputBusMode), [1, 1, 1, 1]);
  await page.selectOption("#allBus", "0");
  await page.locator("#lanes .lane").nth(2).locator("[data-act=bus]").selectOption("1");
  assert.deepEqual((await hostState()).tracks.map((t) => t.outputBusMode), [0, 0, 1, 0]);
  await page.selectOption("#allSpeeds", "0.5");
  assert.deepEqual((await hostState()).tracks.map((t) => t.speedMultiplier), [0.5, 0.5, 0.5, 0.5]);
  await page.locator("#lanes .lane").first().locator("[data-act=speed]").selectOption("2");
  const speeds = await hostState();
  assert.deepEqual(speeds.tracks.map((t) => t.speedMultiplier), [2, 0.5, 0.5, 0.5]);
  assert.equal(speeds.tracks[0].loopLengthBeats, region.loopLengthBeats, "the speed change kept lane 1's region");
  await shot("bus-and-speeds");
  await page.click("#stopAll");

  // ---- mixing: a lane's knobs, mute and solo, its own start and stop; master; the engine's switches ----
  const lane4 = page.locator("#lanes .lane").nth(3);
  const drive = await page.locator("#lane3 .knob[data-key=driveAmt] .dial").boundingBox();
  await page.mouse.move(drive.x + drive.width / 2, drive.y + drive.height / 2);
  await page.mouse.down();
  await page.mouse.move(drive.x + drive.width / 2, drive.y - 60, { steps: 5 });
  await page.mouse.up();
  await showsText("#lane3 .knob[data-key=driveAmt] output", /^[1-9][0-9]*%$/);
  await page.locator("#lane0 .knob[data-key=volume] .dial").focus();
  await page.keyboard.press("ArrowDown");
  await showsText("#lane0 .knob[data-key=volume] output", /^-1\.5 dB$/);
  await page.locator("#lane1 .knob[data-key=pitch] .dial").focus();
  await page.keyboard.press("ArrowUp");
  await showsText("#lane1 .knob[data-key=pitch] output", /^\+1 st$/);
  await lane4.locator("[data-act=mute]").check();
  await lane4.locator("[data-act=solo]").check();
  let mixed = await hostState();
  assert.ok(mixed.tracks[3].driveAmt > 0.2 && mixed.tracks[3].isMuted && mixed.tracks[3].isSoloed);
  assert.ok(Math.abs(mixed.tracks[1].pitch - 1) < 1e-4, "lane 2 pitch " + mixed.tracks[1].pitch);
  await lane4.locator("[data-act=mute]").uncheck();
  await lane4.locator("[data-act=solo]").uncheck();
  await lane4.locator("[data-act=play]").click();
  await until(() => document.body.dataset.lanesPlaying === "0001", null, 30000);
  await lane4.locator("[data-act=stop]").click();
  await page.locator("#master .knob[data-key=gain] .dial").focus();
  await page.keyboard.press("ArrowDown");
  await page.locator("#master .knob[data-key=semitones] .dial").focus();
  await page.keyboard.press("ArrowUp");
  // A double-click takes a value typed in the parameter's words.
  await page.locator("#master .knob[data-key=semitones] .dial").dblclick();
  await page.fill("#master .knob[data-key=semitones] input.kit-param-entry", "0 st");
  await page.press("#master .knob[data-key=semitones] input.kit-param-entry", "Enter");
  await page.waitForSelector("#master .knob[data-key=semitones] input.kit-param-entry", { state: "detached" });
  mixed = await hostState();
  assert.ok(Math.abs(mixed.masterGain - 0.99) < 1e-6, "master gain " + mixed.masterGain);
  assert.equal(mixed.globalPitchSemitones, 0);
  await showsText("#master .knob[data-key=gain] output", /^-0\.1 dB$/);
  for (const id of ["#syncEnabled", "#bpmSync", "#smartLoop"])
    await page.check(id);
  await page.selectOption("#division", "2");
  mixed = await hostState();
  assert.ok(mixed.syncEnabled && mixed.bpmSyncEnabled && mixed.smartLoopEnabled && mixed.quantizeDivision === 2);
  for (const id of ["#syncEnabled", "#bpmSync", "#smartLoop"])
    await page.uncheck(id);
  await page.locator("#lanes").click({ position: { x: 2, y: 2 } });
  await page.keyboard.press("Space");
  await shot("mixed");

  // ---- stacks: save, list, load, delete ----
  const before = (await hostState()).tracks.map((t) => t.soundId);
  await page.fill("#stackName", "Whole use");
  await page.click("#stackForm button[type=submit]");
  await page.waitForSelector("#stacks li[data-file-name='Whole use.vbloops']");
  await page.click("#clearAll");
  await until(() => window.dezePage.state().tracks.every((t) => !t.isLoaded));
  await page.click("#stacks li[data-file-name='Whole use.vbloops'] button:text('Load')");
  await until((want) => want.every((id, i) => window.dezePage.state().tracks[i].soundId === id), before, 60000);
  assert.equal((await hostState()).tracks[2].outputBusMode, 1, "the stack kept lane 3's bus");
  await shot("stack-loaded");
  await page.click("#stacks li[data-file-name='Whole use.vbloops'] button[title=Delete]");
  await page.waitForSelector("#stacks li[data-file-name='Whole use.vbloops']", { state: "detached" });

  // ---- two loops whose titles give one file name, in lanes 3 and 4 ----
  const pair = await sameFileNamePair();
  assert.ok(pair, "the catalog holds no two loops whose titles give one file name");
  await page.fill("#query", pair[0].title.replace(/#/g, ""));
  await searched(() => page.press("#query", "Enter"));
  for (let i = 0; i < 2; ++i)
    await page.locator(`#results li[data-sound-id='${pair[i].id}'] button[data-lane='${2 + i}']`).click();
  await until((ids) => ids.every((id, i) => window.dezePage.state().tracks[2 + i].soundId === id &&
                                            window.dezePage.state().tracks[2 + i].isLoaded),
              pair.map((s) => s.id), 60000);
  await shot("same-file-name-pair");

  // ---- downloads with progress; reveal; drags of lane 1, the lanes and the mix ----
  await page.click("#downloadAll");
  await page.waitForSelector("#downloadProgress:not([hidden])");
  await page.waitForSelector("#message[data-kind=ok]:has-text('4 of 4 WAVs')", { timeout: 120000 });
  await shot("downloaded");
  // The pair: a WAV file each, and the plug-in's saved state names each lane's own.
  const downloaded = (await hostState()).tracks;
  const pairPaths = [downloaded[2].localWavPath, downloaded[3].localWavPath];
  assert.ok(pairPaths.every((p) => p && existsSync(p)) && pairPaths[0] !== pairPaths[1],
            "the pair shares a file: " + JSON.stringify(pairPaths));
  await pageUntil(page, async (want) => {
    const text = await window.dezePage.native("loadPluginInstanceState");
    const lanes = typeof text === "string" && text ? JSON.parse(text).arrangerTracks || [] : [];
    return [2, 3].every((lane, i) => lanes[lane] && String(lanes[lane].id) === want.ids[i] &&
                                     lanes[lane].localWavPath === want.paths[i]);
  }, { ids: pair.map((s) => s.id), paths: pairPaths }, { timeout: 20000 });
  const lane1 = (await hostState()).tracks[0];
  await page.locator("#lanes .lane").first().locator("[data-act=reveal]").click();
  await until(() => window.dezePage.lastReveal);
  const revealed = await page.evaluate(() => window.dezePage.lastReveal);
  assert.equal(revealed.found, true, JSON.stringify(revealed));
  assert.ok(lane1.localWavPath && revealed.path === lane1.localWavPath, revealed.path + " vs " + lane1.localWavPath);
  for (const control of ["#lanes .lane [data-act=drag]", "#lanesDrag", "#mixDrag"]) {
    await page.evaluate(() => { window.dezePage.lastDrag = null; });
    await page.locator(control).first().dispatchEvent("pointerdown");
    await until(() => window.dezePage.lastDrag, null, 60000);
    const reply = await page.evaluate(() => window.dezePage.lastDrag);
    assert.equal(reply.ok, true, control + ": " + JSON.stringify(reply));
  }
  await shot("dragged");

  // ---- the downloaded and recent scopes; a downloaded loop dragged from its row ----
  await page.click(".scopes button[data-scope=recent]");
  await page.waitForSelector(`#results li[data-sound-id='${first}']`);
  await page.click(".scopes button[data-scope=owned]");
  await page.waitForSelector("#results li button.drag");
  await page.evaluate(() => { window.dezePage.lastDrag = null; });
  await page.locator("#results li button.drag").first().dispatchEvent("pointerdown");
  await until(() => window.dezePage.lastDrag);
  assert.equal((await page.evaluate(() => window.dezePage.lastDrag)).ok, true);
  await shot("downloaded-scope");

  // ---- lane 4 emptied ----
  await page.locator("#lanes .lane").nth(3).locator("[data-act=clear]").click();
  await until(() => !window.dezePage.state().tracks[3].isLoaded && window.dezePage.state().tracks[0].isLoaded);

  // ---- settings: samples folder typed and chosen, cache, loudness, link, zoom ----
  await page.click("#settingsOpen");
  await page.waitForFunction(() => document.querySelector("#samplesFolder").value);
  const typed = path.join(h.home, "Typed Samples"), chosen = path.join(h.home, "Chosen Samples");
  mkdirSync(typed);
  mkdirSync(chosen);
  writeFileSync(path.join(h.home, "chosen-folder"), chosen + "\n");
  await page.fill("#samplesFolder", typed);
  await page.click("#samplesApply");
  await page.waitForSelector("#message[data-kind=ok]:has-text('Typed Samples')");
  let settings = await page.evaluate(() => window.dezePage.native("getPluginSettings"));
  assert.equal(settings.samplesDirectory, typed);
  await page.click("#samplesChoose");
  await page.waitForSelector("#message[data-kind=ok]:has-text('Chosen Samples')", { timeout: 30000 });
  settings = await page.evaluate(() => window.dezePage.native("getPluginSettings"));
  assert.equal(settings.samplesDirectory, chosen);
  await page.click("#samplesOpen");
  await page.click("#clearCache");
  await page.waitForSelector("#cacheConfirm:not([hidden])");
  assert.match(await page.textContent("#cacheConfirmText"), new RegExp("Delete [1-9][0-9]* WAVs? .*Chosen Samples"));
  await page.click("#cacheDelete");
  await page.waitForSelector("#message[data-kind=ok]:has-text('Deleted')");
  await page.selectOption("#settingsLufts", "-18");
  assert.equal((await hostState()).luftsMode, "-18");
  assert.equal(await page.inputValue("#luftsMode"), "-18");
  await page.click("a[data-external]");
  await page.click("#stacksOpen");
  for (let i = 0; i < 40 && !(opened().includes(chosen) && opened().some((l) => /^https:/.test(l))); ++i)
    await page.waitForTimeout(250);
  const log = opened();
  assert.ok(log.includes(chosen), "the samples folder was not opened: " + log);
  assert.ok(log.some((l) => /^https:\/\//.test(l)), "the link was not opened: " + log);
  await shot("settings");
  await webViewShot(1180, 800);
  await page.selectOption("#zoom", "1.25");
  await pageUntil(page, async () => (await window.dezePage.native("getPluginSettings")).uiZoom === 1.25, null, { timeout: 10000 });
  await webViewShot(1475, 1000);
  await page.click("#settingsClose");
  // The editor's window is now 1475x1000; the page drawn at that size scales as a whole.
  await page.setViewportSize({ width: 1475, height: 1000 });
  await page.waitForTimeout(300);
  const fit = await page.evaluate(() => ({
    zoom: document.documentElement.style.zoom,
    lanesBottom: Math.max(...[...document.querySelectorAll("#lanes .lane")].map((l) => l.getBoundingClientRect().bottom)),
    scrollH: document.documentElement.scrollHeight, scrollW: document.documentElement.scrollWidth,
  }));
  assert.equal(Number(fit.zoom), 1.25);
  assert.ok(fit.scrollH <= 1000 && fit.scrollW <= 1475, JSON.stringify(fit));
  await shot("zoom-125");
  await page.setViewportSize({ width: 1180, height: 800 });

  // ---- the panel of every parameter ----
  await useParameterPanel(page);

  // ---- what this use never called ----
  const registry = await page.evaluate(() => window.__JUCE__.initialisationData.__juce__functions);
  assert.ok(Array.isArray(registry) && registry.length >= 60, "the registry: " + JSON.stringify(registry));
  const never = registry.filter((name) => !called.has(name));
  writeFileSync(path.join(artifacts, "loops-use-uncalled-natives.txt"), never.join("\n") + "\n");
  assert.deepEqual(never.sort(), [...uncalledByDesign].sort(), "natives this use never called");
  assert.deepEqual(problems, []);
});

test("a reopened project with a slow and a lost sound: one notice, the lanes' states, its close and Try again",
     { timeout: 480000 }, async () => {
  const media = await startSlowAndLostMedia(h.home);
  useMediaHost(h.home, media.url);
  // The plug-in's saved state: its format number, then the page's text.
  const state = path.join(h.home, "reload-project-state.bin");
  const text = JSON.stringify({
    arrangerTracks: [{ id: "900002", title: "Lost Loop", audioUrl: media.lostUrl, volume: 0.85 },
                     { id: "900001", title: "Slow Loop", audioUrl: media.slowUrl, volume: 0.85 }],
  });
  writeFileSync(state, Buffer.concat([Buffer.from([1, 0, 0, 0]), Buffer.from(text, "utf8"), Buffer.from([0])]));
  const reopened = await startEditor(h, ["--state", state]);
  const restored = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  restored.on("pageerror", (e) => problems.push(e.message));
  await restored.goto(reopened.root + "index.html?v=e2e");
  await checkReloadNotice(restored, media, {
    slow: { name: "Lane 2", node: "#lanes > .lane[data-index='1']" },
    lost: { name: "Lane 1", node: "#lanes > .lane[data-index='0']" },
    loaded: async (which) => {
      const index = which === "slow" ? 1 : 0;
      return !(await reloadPending(restored, index)) && restored.evaluate((i) => {
        const t = window.dezePage && window.dezePage.state().tracks;
        return !!t && !!t[i] && t[i].isLoaded;
      }, index);
    },
    shot: (name) => restored.screenshot({ path: path.join(artifacts, "loops-use-" + name + ".png") }),
  });
  // The lane that came back shows its loop, and no note of its failure.
  await restored.waitForFunction(() => {
    const lane = document.querySelector("#lanes > .lane[data-index='0']");
    return lane.querySelector(".title").textContent === "Lost Loop" && lane.querySelector(".note").hidden;
  }, null, { timeout: 20000 });
  await restored.close();
  await reopened.editor.stop();
  await media.service.stop();
  assert.deepEqual(problems, []);
});
