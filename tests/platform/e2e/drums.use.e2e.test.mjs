// A person's use of the "Deze Drums" page in headless chromium against a real editor (its own
// process, tools/drums_editor_host, with a real-time audio thread) over a catalog written by
// make_catalog with drum roles and a local media host: one-shots searched and one of them dragged out and shown in
// the file manager; two lanes restored with WAV files of the test and a smart kit around them; steps programmed with
// velocity, chance, ratchets, nudge and a parameter lock; mute, solo and swing; a kit saved,
// listed, loaded and deleted; the pattern, the loop and a lane dragged out of the window.
// Each step leaves a screenshot "drums-use-NN-<step>.png" in the test artifacts.
//
// At the end the host saves the project: the built bundle in tools/testhost restores it into a
// fresh instance whose lane buses play the pattern's hits, and a new editor over it shows the
// same kit. Then two one-shots of one title are loaded into two lanes from their rows, the
// kit's WAV files downloaded (a file of its own for each, which the saved project names), a
// pack's sounds listed, the catalog update tried; the transport, MIDI learn, chromatic, the
// lane pattern tools, the master panel, the clear keys; the setup drawer (zoom, a samples
// folder from the host's chooser, the folder and the website opened) and Space. At its end the natives this use never called must be exactly `uncalledByDesign`.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   CATALOG_SERVICE=<build>/tools/catalog_service TESTHOST=<build>/tools/testhost DRUMS_VST3_MODULE=<bundle .so> \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test drums.use.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess, pageUntil, readWav, rms } from "./loops-env.mjs";
import { useParameterPanel } from "./params-walk.mjs";
import { noteNativeCalls } from "./page-drivers.mjs";
import { checkFailedSoundsNotice, checkReloadNotice, reloadPending, startFailingMedia, startSlowAndLostMedia,
         useMediaHost } from "./reload-notice.mjs";

let home, editor, editorEnv, browser, page, samplesDir, kitsDir, runtimeDir, record, pair;
const problems = [];
const called = new Set();
let shots = 0;

async function shot(step) {
  shots += 1;
  await page.screenshot({ path: path.join(artifacts, "drums-use-" + String(shots).padStart(2, "0") + "-" + step + ".png") });
}

function native(name, ...args) {
  return page.evaluate(([n, a]) => window.__JUCE__.getNativeFunction(n)(...a), [name, args]);
}

async function kit() {
  return native("getEngineKitSnapshot");
}

function laneOf(k, index) {
  return k.lanes.find((l) => l.index === index);
}

// Sets a knob of the visible panel by keyboard: focus, then arrow presses (one step each).
async function turnKnob(selector, presses) {
  const knob = page.locator(selector + " .dial");
  await humanClick(knob);
  const key = presses > 0 ? "ArrowUp" : "ArrowDown";
  for (let i = 0; i < Math.abs(presses); ++i)
    await page.keyboard.press(key);
}

async function lastDrag(name) {
  await page.waitForFunction((n) => {
    const d = window.dezeDragOut.last();
    return d && d.name === n;
  }, name, { timeout: 60000 });
  return page.evaluate(() => window.dezeDragOut.last().reply);
}

// A person's click: the pointer goes onto the words of the control (the middle of its text,
// where the eye reads the label; the middle of the control when it has none), down, stays
// there 100 to 150 ms while the plug-in's pushes arrive, and comes up again.
let clicks = 0;
async function humanClick(target) {
  const locator = (typeof target === "string" ? page.locator(target) : target).first();
  await locator.waitFor({ state: "visible", timeout: 10000 });
  await locator.scrollIntoViewIfNeeded();
  const point = await locator.evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT,
                                             { acceptNode: (n) => (n.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT) });
    const text = walker.nextNode();
    let r = el.getBoundingClientRect();
    if (text) {
      const range = document.createRange();
      range.selectNodeContents(text);
      const t = range.getBoundingClientRect();
      if (t.width > 0 && t.height > 0) r = t;
    }
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(point.x, point.y, { steps: 2 });
  await page.mouse.down();
  await page.waitForTimeout(100 + (clicks++ * 17) % 51);
  await page.mouse.up();
}

before(async () => {
  for (const name of ["DRUMS_EDITOR_HOST", "MAKE_CATALOG", "CATALOG_SERVICE", "TESTHOST", "DRUMS_VST3_MODULE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  home = mkdtempSync(path.join(tmpdir(), "drums-use-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  const catalog = path.join(maker, "Cache", "catalog.db");
  execFileSync(process.env.MAKE_CATALOG, ["--out", catalog, "--sounds", "3000", "--peaks", "200", "--seed", "5",
                                          "--drum-roles"]);
  // The media host: the local catalog service with a short WAV under every one-shot's id.
  const sounds = path.join(home, "media");
  mkdirSync(sounds);
  const hit = path.join(home, "hit.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", hit, "synth", "0.08", "sine", "300",
                       "fade", "0", "0.08", "0.06"]);
  const hitBytes = readFileSync(hit);
  const ids = execFileSync("sqlite3", [catalog, "select id from sounds where category = 'one-shot'"])
                .toString().split("\n").filter(Boolean);
  // Two one-shots of one title: the second is served as a higher hit, so that each lane's
  // file can be told by its bytes.
  const high = path.join(home, "high-hit.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", high, "synth", "0.08", "sine", "1200",
                       "fade", "0", "0.08", "0.06"]);
  const pairIds = execFileSync("sqlite3", [catalog, "select id from sounds where title = 'Dark Impact 21' and " +
                                                    "category = 'one-shot' and sound_group = 'drums' order by id"])
                    .toString().split("\n").filter(Boolean);
  assert.equal(pairIds.length, 2, "the catalog holds two drum one-shots titled \"Dark Impact 21\"");
  pair = pairIds.map((id, i) => ({ id, title: "Dark Impact 21", bytes: i ? readFileSync(high) : hitBytes }));
  for (const id of ids)
    writeFileSync(path.join(sounds, id + ".mp3"), id === pair[1].id ? pair[1].bytes : hitBytes);
  const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", sounds], process.env);
  const serviceUrl = await service.next((line) => (/^http:\/\/127\.0\.0\.1:\d+/.test(line) ? line.trim() : null));
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/",
                                 mediaEndpoint: serviceUrl }));
  writeFileSync(path.join(maker, "Cache", "catalog_version.json"),
                JSON.stringify({ version: "2026.12", soundCount: 3000, packCount: 75 }));
  samplesDir = path.join(home, "Documents", "Deze Audio", "Samples");
  kitsDir = path.join(home, "Documents", "Deze Audio", "Kits");
  runtimeDir = path.join(home, "run");
  mkdirSync(runtimeDir, { mode: 0o700 });

  // The desktop: an "xdg-open" that notes what it is asked to open.
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  record = path.join(home, "opened.txt");
  writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  chmodSync(path.join(bin, "xdg-open"), 0o755);

  // Two lanes restored from WAV files of the test: a kick on lane 1 and a knock on lane 3.
  const kick = path.join(home, "kick.wav"), knock = path.join(home, "knock.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "24", kick, "synth", "0.2", "sine", "60",
                       "fade", "0", "0.2", "0.15", "vol", "0.8"]);
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "24", knock, "synth", "0.1", "sine", "660",
                       "fade", "0", "0.1", "0.08", "vol", "0.6"]);
  const state = path.join(home, "project-state.json");
  writeFileSync(state, JSON.stringify({
    engineKit: {
      format: "DezeDrumsPreset", version: "2.3.3", name: "Use Kit", genre: "Custom", bpm: 120, patternBars: 1,
      lanes: [{ index: 0, isLoaded: true, soundId: "use-kick", title: "Use Kick", role: "kick", localWavPath: kick },
              { index: 2, isLoaded: true, soundId: "use-knock", title: "Use Knock", role: "perc",
                localWavPath: knock }],
    },
    uiState: JSON.stringify({ view: { bank: 0, selectedLane: 0 } }),
  }));

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), XDG_RUNTIME_DIR: runtimeDir,
                PATH: bin + ":" + process.env.PATH };
  editorEnv = env;
  editor = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", state], env);
  const root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await noteNativeCalls(page, called);
  await page.goto(root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  await page.waitForFunction(() => {
    const k = window.dezePage.state().kit;
    return k && [0, 2].every((i) => k.lanes.find((l) => l.index === i).isLoaded);
  }, null, { timeout: 30000 });
  await shot("restored");
});

after(async () => {
  // The editors, the media host and the browser write into the home until they are gone.
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

function activeOf(k, index) {
  return laneOf(k, index).steps.filter((s) => s.a).map((s) => s.i);
}

async function push() {
  return page.evaluate(() => window.dezeKitDeck.state().push);
}

async function untilEngine(test, arg, what) {
  await pageUntil(page, test, arg, { timeout: 15000 }).catch((e) => { throw new Error(what + ": " + e.message); });
}

test("one-shots are searched, and one is dragged out and shown in the file manager", { timeout: 120000 }, async () => {
  await humanClick("[data-sb=tab]");
  await page.fill("[data-sb=query]", "kick");
  await page.waitForFunction(() => {
    const s = window.dezeSoundBrowser.state();
    return s.settings.query === "kick" && document.querySelector("#soundBrowser").dataset.searching === "false" &&
           s.last && s.last.sounds.length > 0;
  }, null, { timeout: 30000 });
  const sound = await page.evaluate(() => window.dezeSoundBrowser.state().last.sounds[0]);
  await shot("search");

  // Not on disk yet: the drag says so on the page.
  const row = page.locator(`.sb-sound[data-id='${sound.id}']`);
  await row.locator(".dragout-handle").dispatchEvent("pointerdown", { button: 0 });
  const missing = await lastDrag("startBrowserSoundWavDrag");
  assert.equal(missing.error, "Local 24-bit WAV not found");
  await page.waitForSelector(".error[data-fn='startBrowserSoundWavDrag']", { timeout: 10000 });

  // Its WAV in the samples folder, named by the sound's title: dragged (the pointer is not
  // held, so nothing takes it) and shown.
  mkdirSync(samplesDir, { recursive: true });
  const wav = path.join(samplesDir, sound.title.trim().replace(/ /g, "_") + ".wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "24", wav, "synth", "0.1", "sine", "200"]);
  await row.locator(".dragout-handle").dispatchEvent("pointerdown", { button: 0 });
  await page.waitForFunction(() => {
    const d = window.dezeDragOut.last();
    return d && d.name === "startBrowserSoundWavDrag" && d.reply.ok === true;
  }, null, { timeout: 60000 });
  const dragged = await page.evaluate(() => window.dezeDragOut.last().reply);
  assert.equal(dragged.filePath, wav);
  assert.equal(dragged.dropped, false);
  await humanClick(row.locator(".dragout-show"));
  await page.waitForFunction(() => window.dezeDragOut.last().name === "revealSoundInExplorer");
  await pageUntil(page, async () => true, null, { timeout: 1000 });
  for (let i = 0; i < 50 && !(existsSync(record) && readFileSync(record, "utf8").includes(samplesDir)); ++i)
    await page.waitForTimeout(100);
  assert.ok(readFileSync(record, "utf8").split("\n").includes(samplesDir), readFileSync(record, "utf8"));
  await shot("sound-dragged");
  await humanClick("[data-sb=tab]");
});

test("a smart kit fills the lanes that are not locked", { timeout: 120000 }, async () => {
  await humanClick("[data-pk=tab]");
  for (const lane of [0, 2]) {
    await humanClick(`.pk-lane[data-lane='${lane}'] .pk-lock`);
    await page.waitForSelector(`.pk-lane[data-lane='${lane}'][data-locked=true]`);
  }
  await humanClick("[data-pk=smart]");
  await page.waitForFunction(() => {
    const s = window.dezePackBrowser.state();
    return document.querySelector("#packBrowser").dataset.generating === "false" && s.picks.length === 12;
  }, null, { timeout: 60000 });
  const picks = await page.evaluate(() => window.dezePackBrowser.state().picks);
  assert.equal(picks[0], null);
  assert.equal(picks[2], null);
  // The picks are loaded from the media host into their lanes; the locked lanes keep theirs.
  await pageUntil(page, async (titles) => {
    const k = await window.dezePage.refreshKit().then(() => window.dezePage.state().kit);
    return titles.every((t, i) => t === null || k.lanes.some((l) => l.index === i && l.isLoaded && l.title === t));
  }, picks.map((p) => (p ? p.title : null)), { timeout: 60000 });
  const k = await kit();
  assert.equal(laneOf(k, 0).title, "Use Kick");
  assert.equal(laneOf(k, 2).title, "Use Knock");
  await shot("smart-kit");
  await humanClick("[data-pk=tab]");
});

// In the "All lanes" panel: the beats of bar 1 on lanes 1 and 3 and the third step of lane 5,
// each switched by a click.
async function switchGridSteps() {
  await humanClick(".ktab[data-tab='pattern']");
  for (const lane of [0, 2])
    for (const col of [0, 4, 8, 12])
      await humanClick(`#patternGrid .pt-step[data-lane='${lane}'][data-col='${col}']`);
  await humanClick("#patternGrid .pt-step[data-lane='4'][data-col='2']");
}

test("clicks of human length land during playback and pushes, on the lane the panel shows", { timeout: 240000 },
     async () => {
  // The whole pattern in view: lanes 1 and 3 set on the beats of bar 1 from the "All lanes"
  // panel, lane 5 on its third step.
  await switchGridSteps();
  await untilEngine(async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    const on = (i) => k.lanes.find((l) => l.index === i).steps.filter((s) => s.a).map((s) => s.i).join();
    return on(0) === "0,4,8,12" && on(2) === "0,4,8,12" && on(4) === "2";
  }, null, "the steps set from the All lanes panel");
  assert.equal(await page.locator("#patternGrid .pt-step[data-active=true]").count(), 9);

  // The play key starts the sequencer; the pads now flash and count at every hit.
  await humanClick("#seqPlay");
  await page.waitForFunction(() => window.dezeKitDeck.state().push.seqPlaying === true, null, { timeout: 10000 });
  await page.waitForFunction(() => document.querySelector(".pad[data-lane='2']").dataset.triggers !== "0", null,
                             { timeout: 10000 });
  await shot("playing-all-lanes");

  // A pad's name selects its lane (and plays it): the view the plug-in keeps says so.
  for (const lane of [2, 0, 2]) {
    await humanClick(`.pad[data-lane='${lane}'] .pad-title`);
    await untilEngine(async (l) => {
      const saved = JSON.parse((await window.__JUCE__.getNativeFunction("loadPluginInstanceState")()) || "{}");
      return saved.view && saved.view.selectedLane === l;
    }, lane, "lane " + (lane + 1) + " selected by its pad's name");
  }
  assert.equal(await page.textContent("#inspTitle"), "Use Knock");

  // Lane 5's name, then "Clear lane" twice: lane 5 (a smart-kit sound) is cleared, lane 3
  // keeps its sound and steps.
  assert.ok(laneOf(await kit(), 4).isLoaded, "the smart kit filled lane 5");
  await humanClick(".pad[data-lane='4'] .pad-title");
  await page.waitForFunction(() => window.dezePage.state().view.selectedLane === 4);
  const clearKey = page.locator("#transportStrip .key.danger").first();
  await humanClick(clearKey);
  assert.equal(await clearKey.textContent(), "Clear lane 5?");
  await humanClick(clearKey);
  await untilEngine(async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return !k.lanes.find((l) => l.index === 4).isLoaded;
  }, null, "lane 5's sound cleared");
  const afterClear = await kit();
  assert.ok(laneOf(afterClear, 2).isLoaded, "lane 3 keeps its sound");
  assert.deepEqual(activeOf(afterClear, 2), [0, 4, 8, 12]);
  // Armed on one lane, then another lane selected: the key starts over for that lane.
  await humanClick(clearKey);
  await humanClick(".pad[data-lane='2'] .pad-title");
  await page.waitForFunction(() => document.querySelector("#transportStrip .key.danger").dataset.armed === "false");
  assert.ok(laneOf(await kit(), 2).isLoaded);

  // The MIDI learn key while the pattern plays: armed for lane 3, then off again.
  await humanClick("#transportStrip .key.toggle:has-text('MIDI learn')");
  await untilEngine(async () => (await window.dezeKitDeck.state().push).midiLearnLane === 2, null, "MIDI learn armed");
  await humanClick("#transportStrip .key.toggle:has-text('Learning…')");
  await untilEngine(async () => window.dezeKitDeck.state().push.midiLearnLane === -1, null, "MIDI learn off");
  await humanClick("#transportStrip .key.toggle:has-text('Chromatic')");
  await untilEngine(async () => window.dezeKitDeck.state().push.chromaticLane === 2, null, "chromatic lane 3");
  await humanClick("#transportStrip .key.toggle:has-text('Chromatic')");
  await untilEngine(async () => window.dezeKitDeck.state().push.chromaticLane === -1, null, "chromatic off");

  // The banks: lanes 9 to 12 and back.
  await humanClick(".bank[data-bank='1']");
  await page.waitForSelector(".pad[data-lane='8']");
  await humanClick(".pad[data-lane='10'] .pad-title");
  await page.waitForFunction(() => window.dezePage.state().view.selectedLane === 10);
  await humanClick(".bank[data-bank='0']");
  await humanClick(".pad[data-lane='2'] .pad-title");
  await page.waitForFunction(() => window.dezePage.state().view.selectedLane === 2);

  // Host sync switched over and back: with it on, the tempo knob says the host leads.
  const syncBefore = (await push()).syncToHost === true;
  for (const on of [!syncBefore, syncBefore]) {
    await humanClick("#transportStrip .key.toggle:has-text('Host sync')");
    await untilEngine(async (want) => window.dezeKitDeck.state().push.syncToHost === want, on, "host sync " + on);
    await page.waitForSelector(`#transportStrip .knob[data-key='bpm'][data-host=${on}]`);
    assert.equal(await page.textContent("#transportStrip .knob[data-key='bpm'] .name"), on ? "Host" : "Tempo");
  }

  // Loop exports while a note plays in every live block: no live block is silent.
  const note = laneOf(await kit(), 0).triggerMidiNote;
  await editor.command("drone " + note, (line) => (line === "ok" ? line : null));
  const loopHandle = page.locator(".dragout-handle:has-text('LOOP')");
  for (let i = 0; i < 3; ++i) {
    await humanClick(loopHandle);
    await page.waitForFunction(() => {
      const h = [...document.querySelectorAll(".dragout-handle")].find((e) => e.textContent.includes("LOOP"));
      return h.dataset.state !== "dragging";
    }, null, { timeout: 60000 });
    assert.notEqual(await loopHandle.getAttribute("data-state"), "failed");
  }
  const counts = await editor.command("blocks", (line) => (line.startsWith("blocks ") ? line : null));
  await editor.command("drone off", (line) => (line === "ok" ? line : null));
  const [, blocks, silent] = /^blocks (\d+) silent (\d+) locked \d+$/.exec(counts).map(Number);
  assert.ok(blocks > 0, counts);
  assert.equal(silent, 0, counts);

  // "■ Stop" stops the sequencer; the steps set are cleared again from the grid.
  assert.equal(await page.textContent("#seqPlay"), "■ Stop");
  await humanClick("#seqPlay");
  await page.waitForFunction(() => window.dezeKitDeck.state().push.seqPlaying === false, null, { timeout: 10000 });
  await switchGridSteps();
  await untilEngine(async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.every((l) => !l.steps.some((s) => s.a));
  }, null, "the grid's steps cleared");
  await humanClick("#transportStrip .key.stop");

  // One loudness setting: the Master panel and the Setup drawer show and set the same one.
  await humanClick(".ktab[data-tab='master']");
  const settingsNow = () => native("getPluginSettings");
  const loudnessBefore = (await settingsNow()).luftsMode;
  await page.selectOption("#masterLoudness", "-18");
  await untilEngine(async () => (await window.__JUCE__.getNativeFunction("getPluginSettings")()).luftsMode === "-18",
                    null, "loudness from the Master panel");
  await humanClick(".kd-tab[data-panel=setup]");
  await page.waitForFunction(() => document.querySelector("#loudnessMode").value === "-18");
  await page.selectOption("#loudnessMode", "off");
  await page.waitForFunction(() => document.querySelector("#masterLoudness").value === "off");
  assert.equal((await settingsNow()).luftsMode, "off");
  await page.selectOption("#loudnessMode", loudnessBefore);
  await page.waitForFunction((v) => document.querySelector("#masterLoudness").value === v, loudnessBefore);
  await humanClick(".kd-tab[data-panel=setup]");

  await humanClick(".pad[data-lane='0'] .pad-title");
  await page.waitForFunction(() => window.dezePage.state().view.selectedLane === 0);
  assert.deepEqual(problems, []);
});

test("steps with velocity, chance, ratchets, nudge and a lock; mute, solo and swing", { timeout: 120000 }, async () => {
  await humanClick(".ktab[data-tab='step']");
  for (const step of [0, 4, 8, 12])
    await humanClick(`#bars .step[data-step='${step}']`);
  // Step 13 (the last clicked) in the Step panel: softer, half the chance, a ratchet of 3,
  // nudged later and its pitch locked.
  await turnKnob("#panelStep .knob[data-key='velocity']", -25);
  await turnKnob("#panelStep .knob[data-key='probability']", -50);
  await turnKnob("#panelStep .knob[data-key='ratchet']", 2);
  await turnKnob("#panelStep .knob[data-key='nudge']", 10);
  await humanClick("#panelStep .plock[data-param='pitch'] .lockkey");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    const s = k.lanes.find((l) => l.index === 0).steps.find((x) => x.i === 12);
    return s && s.a && s.r === 3 && s.pLocks && "pitch" in s.pLocks;
  }, null, { timeout: 10000 });
  const step = laneOf(await kit(), 0).steps.find((s) => s.i === 12);
  assert.ok(Math.abs(step.v - 0.6) < 0.011, "velocity " + step.v);
  assert.ok(Math.abs(step.p - 0.5) < 0.011, "chance " + step.p);
  assert.ok(Math.abs(step.n - 0.1) < 0.011, "nudge " + step.n);
  assert.deepEqual(laneOf(await kit(), 0).steps.filter((s) => s.a).map((s) => s.i), [0, 4, 8, 12]);
  await shot("steps");

  // Step 6, switched on and off again, is off in the Step panel: an off step keeps no
  // velocity, so an arrow key on its Velocity knob says so and the knob goes on showing the
  // engine's value; the engine and the project keep none.
  await humanClick("#bars .step[data-step='5']");
  await humanClick("#bars .step[data-step='5']");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return !k.lanes.find((l) => l.index === 0).steps.some((x) => x.i === 5 && x.a);
  }, null, { timeout: 10000 });
  const velocity = page.locator("#panelStep .knob[data-key='velocity'] output");
  const shown = await velocity.textContent();
  await turnKnob("#panelStep .knob[data-key='velocity']", -1);
  await turnKnob("#panelStep .knob[data-key='velocity']", 1);
  const refusal = page.locator("#errors .error[data-fn=offStep]");
  await refusal.waitFor();
  assert.equal(await refusal.count(), 1, "one line for the refused presses");
  assert.match(await refusal.textContent(), /^The velocity was not changed: step 6 of bar 1 is off, and an off step keeps no velocity/);
  assert.equal(await velocity.textContent(), shown, "the knob shows the engine's value");
  const off = laneOf(await kit(), 0).steps.find((s) => s.i === 5);
  assert.ok(!off || Math.abs(off.v - 0.85) < 1e-6, "the engine keeps no velocity for the off step: " + JSON.stringify(off));
  await humanClick(refusal.locator("button"));

  // Lane 3 plays on the off-beats; lane 1 muted, then lane 3 soloed; the swing raised.
  await humanClick(page.locator(".pad[data-lane='2']"));
  await humanClick(".ktab[data-tab='step']");
  for (const s of [2, 6, 10, 14])
    await humanClick(`#bars .step[data-step='${s}']`);
  await humanClick(".ktab[data-tab='lane']");
  await humanClick("#panelLane button:has-text('Solo')");
  await humanClick(page.locator(".pad[data-lane='0']"));
  await humanClick("#panelLane button:has-text('Mute')");
  await turnKnob("#transportStrip .knob[data-key='globalSwing']", 10);
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    const l0 = k.lanes.find((l) => l.index === 0), l2 = k.lanes.find((l) => l.index === 2);
    return l0.mute === true && l2.solo === true;
  }, null, { timeout: 10000 });
  await shot("mute-solo-swing");
  // Mute off again so the pattern's exports hold lane 1 too.
  await humanClick("#panelLane button:has-text('Mute')");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.find((l) => l.index === 0).mute === false;
  }, null, { timeout: 10000 });
});

test("a kit is saved, listed, loaded and deleted", { timeout: 120000 }, async () => {
  await humanClick(".kd-tab[data-panel=kits]");
  await page.waitForSelector("#kitDrawer[data-panel=kits]:not([hidden])");
  await page.fill("#kitSave input[name=name]", "Use Kit");
  await humanClick("#kitSave .kd-primary");
  const row = page.locator(".kd-kit[data-file='Use Kit.vbkit']");
  await row.waitFor({ timeout: 10000 });
  assert.ok(existsSync(path.join(kitsDir, "Use Kit.vbkit")));
  await shot("kit-saved");

  await humanClick(row.locator(".kd-load"));
  await page.waitForSelector("#kitMessage", { timeout: 10000 });
  await pageUntil(page, async () => /Loaded/.test(document.querySelector("#kitMessage").textContent), null,
                  { timeout: 10000 });
  const loaded = await kit();
  assert.deepEqual(laneOf(loaded, 0).steps.filter((s) => s.a).map((s) => s.i), [0, 4, 8, 12]);
  assert.equal(await page.textContent("#kitName"), "Use Kit");

  // A JSON file in the kits folder that is no kit: refused with the reason, nothing changes.
  writeFileSync(path.join(kitsDir, "Notes.vbkit"), JSON.stringify({ name: "Notes", bpm: 90, eqLowDb: 6 }));
  await humanClick(".kd-tab[data-panel=kits]");
  await humanClick(".kd-tab[data-panel=kits]");
  const notes = page.locator(".kd-kit[data-file='Notes.vbkit']");
  await notes.waitFor({ timeout: 10000 });
  const beforeNotes = JSON.stringify(await kit());
  // The list names why it is no kit and offers no Load for it; a press on that button does nothing.
  await page.waitForSelector(".kd-kit[data-file='Notes.vbkit'][data-kit=false]", { timeout: 10000 });
  assert.match(await notes.locator(".kd-kit-meta").textContent(), /Not a kit: the file holds no drum lanes/);
  assert.ok(await notes.locator(".kd-load").isDisabled(), "Load is offered for a file that is no kit");
  await notes.locator(".kd-load").click({ force: true });
  await page.waitForTimeout(300);
  assert.equal(JSON.stringify(await kit()), beforeNotes);
  assert.equal(await page.textContent("#kitName"), "Use Kit");
  await shot("not-a-kit-refused");
  rmSync(path.join(kitsDir, "Notes.vbkit"));

  // Saved once more under a second name, which is then deleted.
  await page.fill("#kitSave input[name=name]", "Spare Kit");
  await humanClick("#kitSave .kd-primary");
  const spare = page.locator(".kd-kit[data-file='Spare Kit.vbkit']");
  await spare.waitFor({ timeout: 10000 });
  await humanClick(spare.locator(".kd-delete"));
  await humanClick(spare.locator(".kd-delete"));
  await spare.waitFor({ state: "detached", timeout: 10000 });
  assert.ok(!existsSync(path.join(kitsDir, "Spare Kit.vbkit")));
  await shot("kit-deleted");
  await humanClick(".kd-tab[data-panel=kits]");
});

test("the pattern, the loop and a lane are dragged out of the window", { timeout: 180000 }, async () => {
  // The exports are named by the kit as the person last saved it ("Spare Kit", whose file
  // was deleted afterwards: the kit keeps its name).
  const kitName = await page.evaluate(() => window.dezeKits.kitName());
  assert.equal(kitName, "Spare Kit");
  assert.equal(await page.textContent("#kitName"), "Spare Kit");
  const stem = "Spare_Kit";

  await page.locator(".dragout-handle:has-text('MIDI')").dispatchEvent("pointerdown", { button: 0 });
  const midi = await lastDrag("startMidiPatternDrag");
  assert.equal(midi.ok, true, JSON.stringify(midi));
  assert.equal(midi.filePath, path.join(runtimeDir, "DezeDrums_MIDI", stem + ".mid"));
  assert.equal(statSync(path.join(runtimeDir, "DezeDrums_MIDI")).mode & 0o777, 0o700);
  // Read back by Debian's mido: lane 1's steps (step 13 a ratchet of 3) and lane 3's, whose
  // solo changes nothing in the file: ten note-ons.
  const notes = execFileSync("/usr/bin/python3", ["-c",
    "import mido,sys\nprint(sum(1 for m in mido.MidiFile(sys.argv[1]).tracks[0] if m.type=='note_on' and m.velocity>0))",
    midi.filePath]).toString().trim();
  assert.equal(notes, "10");
  await shot("pattern-dragged");

  await page.locator(".dragout-handle:has-text('LOOP')").dispatchEvent("pointerdown", { button: 0 });
  const loop = await lastDrag("startLoopWavDrag");
  assert.equal(loop.ok, true, JSON.stringify(loop));
  assert.equal(loop.filePath, path.join(samplesDir, "Kits", stem, stem + "_Loop.wav"));
  assert.equal(execFileSync("soxi", ["-s", loop.filePath]).toString().trim(), "96000");
  await shot("loop-dragged");

  await humanClick(page.locator(".pad[data-lane='2']"));
  await page.locator(".dragout-handle:has-text('LANE')").dispatchEvent("pointerdown", { button: 0 });
  const lane = await lastDrag("startSingleLaneWavDrag");
  assert.equal(lane.ok, true, JSON.stringify(lane));
  assert.equal(lane.dropped, false);
  // Not dropped: the render this drag made is gone again.
  assert.equal(lane.filePath, "");
  assert.ok(!existsSync(path.join(samplesDir, "Rendered", "Use_Knock_FX.wav")));
  await shot("lane-dragged");

  const m = await page.evaluate(() => ({
    pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
    height: window.innerHeight, width: window.innerWidth,
  }));
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.deepEqual(problems, []);
});

// Onsets of a channel: frames where the level first rises above `threshold` after at least
// 20 ms below it.
function onsets(samples, rate, threshold = 0.02) {
  const found = [];
  let quiet = Infinity;
  for (let i = 0; i < samples.length; ++i) {
    if (Math.abs(samples[i]) > threshold) {
      if (quiet >= 0.02 * rate)
        found.push(i);
      quiet = 0;
    } else {
      quiet += 1;
    }
  }
  return found;
}

test("the saved project plays the same hits on the lanes' buses and shows the same kit", { timeout: 180000 },
     async () => {
  // Lane 1 and lane 3 each to their own bus, the solo off, so both are heard.
  for (const lane of [0, 2]) {
    await humanClick(page.locator(`.pad[data-lane='${lane}']`));
    await humanClick(".ktab[data-tab='lane']");
    await page.selectOption("#panelLane .choice:has-text('Output') select", String(lane + 1));
  }
  await humanClick("#panelLane button:has-text('Solo')");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    const l0 = k.lanes.find((l) => l.index === 0), l2 = k.lanes.find((l) => l.index === 2);
    return l0.outputBus === 1 && l2.outputBus === 3 && !l2.solo;
  }, null, { timeout: 10000 });
  await page.evaluate(() => window.dezePage.flushSave());
  const kitBefore = await kit();
  await shot("buses");

  const stateFile = path.join(artifacts, "drums-use-project-state.bin");
  assert.match(await editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);

  // The bundle in the test host, its transport playing from the first beat at 120 BPM: two
  // bars; the second is compared, by when the restore's reload has brought the sounds.
  const rendered = path.join(artifacts, "drums-use-restored-render.wav");
  const bundle = path.resolve(process.env.DRUMS_VST3_MODULE, "..", "..", "..");
  execFileSync(process.env.TESTHOST, ["render", bundle, "--out", rendered, "--component-state", stateFile,
                                      "--rate", "48000", "--block", "512", "--blocks", "375"]);
  const audio = readWav(rendered);
  assert.equal(audio.channels.length, 26);
  const beat = 24000, bar = 4 * beat;
  const inBar2 = (frames) => frames.filter((f) => f >= bar && f < 2 * bar).map((f) => (f - bar) / beat);
  // Lane 1: steps 1, 5 and 9 on the beats (step 13 has a chance of one half); lane 3: the
  // off-beats of steps 3, 7, 11 and 15.
  const lane1 = inBar2(onsets(audio.channels[2], 48000));
  const lane3 = inBar2(onsets(audio.channels[6], 48000));
  for (const [name, got, want] of [["lane 1", lane1.slice(0, 3), [0, 1, 2]], ["lane 3", lane3, [0.5, 1.5, 2.5, 3.5]]]) {
    assert.equal(got.length, want.length, name + " onsets at beats " + got);
    got.forEach((b, i) => assert.ok(Math.abs(b - want[i]) < 0.01, `${name}: ${got} against ${want}`));
  }
  for (const c of [4, 8, 10, 12, 14, 16, 18, 20, 22, 24])
    assert.equal(rms(audio.channels[c], 0, 2 * bar), 0, "the bus of channel " + c + " should be silent");

  // The project reopened with its editor: the page shows the same kit.
  const reopened = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", stateFile], editorEnv);
  const root = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  const second = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  await second.goto(root + "index.html?v=e2e");
  await second.waitForFunction(() => {
    const k = window.dezePage && window.dezePage.state().kit;
    return k && [0, 2].every((i) => k.lanes.find((l) => l.index === i).isLoaded);
  }, null, { timeout: 60000 });
  const kitAfter = await second.evaluate(() => window.__JUCE__.getNativeFunction("getEngineKitSnapshot")());
  for (const i of [0, 2]) {
    const a = laneOf(kitBefore, i), b = laneOf(kitAfter, i);
    assert.deepEqual([b.title, b.outputBus, b.steps], [a.title, a.outputBus, a.steps], "lane " + (i + 1));
  }
  assert.equal(await second.textContent(".pad[data-lane='0'] .pad-title"), "Use Kick");
  await second.screenshot({ path: path.join(artifacts, "drums-use-project-reopened.png") });
  await second.close();
  await reopened.stop();
});

test("two one-shots of one title previewed and loaded into lanes, the kit's WAVs downloaded, a pack's sounds and " +
     "the catalog update", { timeout: 180000 }, async () => {
  // The drag's note from the first step dismissed.
  while (await page.locator("#errors .error button").count())
    await humanClick(page.locator("#errors .error button"));
  await humanClick("[data-sb=tab]");
  await page.fill("[data-sb=query]", pair[0].title);
  await page.waitForFunction((ids) => document.querySelector("#soundBrowser").dataset.searching === "false" &&
                                      ids.every((id) => document.querySelector(`.sb-sound[data-id="${id}"] .ls-load`)),
                             pair.map((s) => s.id), { timeout: 30000 });
  // Lanes 6 and 7 are the targets: each row's load button puts its sound there.
  for (const [i, s] of pair.entries()) {
    await page.selectOption("[data-ls=lane]", { value: String(5 + i) });
    await humanClick(`.sb-sound[data-id="${s.id}"] .ls-load`);
    await page.waitForFunction(([index, id]) => {
      const lane = window.dezePage.state().kit.lanes.find((l) => l.index === index);
      return lane && lane.isLoaded && String(lane.soundId) === id;
    }, [5 + i, s.id], { timeout: 30000 });
  }
  await humanClick(`.sb-sound[data-id="${pair[0].id}"] .ls-play`);
  await humanClick("[data-ls=stop]");

  // Every lane loaded from the media host is fetched as a WAV file into a kit folder.
  const fetchedIds = await page.evaluate(() => window.dezePage.state().kit.lanes.filter(
    (l) => l.isLoaded && /^https?:/i.test(l.audioUrl || "")).map((l) => String(l.soundId)));
  const fetched = fetchedIds.length;
  assert.ok(fetched >= 2, fetched + " lanes from the media host");
  await page.fill("[data-ls=kitName]", "Use Beat");
  await page.dispatchEvent("[data-ls=kitName]", "change");
  await humanClick("[data-ls=download]");
  await page.waitForFunction((n) => document.querySelector("[data-ls=downloadText]").textContent === n + " of " + n + " saved",
                             fetched, { timeout: 60000 });
  const kitFolder = await page.getAttribute("[data-ls=downloadText]", "title");
  assert.equal(kitFolder, path.join(samplesDir, "Kits", "Use Beat"));
  // Lanes 6 and 7 each have a file of their own, with their own sound in it, copied into the
  // kit's folder; the kit's folder holds one file per sound.
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.filter((l) => l.index === 5 || l.index === 6).every((l) => l.localWavPath);
  }, null, { timeout: 10000 });
  const lanes = (await kit()).lanes;
  const pairLanes = [5, 6].map((i) => lanes.find((l) => l.index === i));
  assert.notEqual(pairLanes[0].localWavPath, pairLanes[1].localWavPath);
  for (const [i, lane] of pairLanes.entries()) {
    assert.equal(path.dirname(lane.localWavPath), samplesDir);
    assert.ok(readFileSync(lane.localWavPath).equals(pair[i].bytes), "lane " + (6 + i) + " holds its own sound");
    assert.ok(readFileSync(path.join(kitFolder, path.basename(lane.localWavPath))).equals(pair[i].bytes));
  }
  assert.equal(readdirSync(kitFolder).filter((f) => f.endsWith(".wav")).length, new Set(fetchedIds).size);
  // The host's project names each lane's own file.
  const stateFile = path.join(home, "pair-project-state.bin");
  assert.match(await editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  const saved = new Map([...readFileSync(stateFile, "latin1").matchAll(
    /"index": (\d+),\s*"isLoaded": true,\s*"soundId": "([^"]*)",[^}]*?"localWavPath": "([^"]*)"/g)]
    .map((m) => [Number(m[1]), [m[2], m[3]]]));
  for (const lane of pairLanes) assert.deepEqual(saved.get(lane.index), [lane.soundId, lane.localWavPath]);
  assert.equal(await page.locator(".error").count(), 0, await page.locator("#errors").textContent());
  await shot("lane-loaded-kit-downloaded");

  // The catalog update asks a host that does not answer: the page says so and the catalog
  // stays as it was.
  await humanClick("[data-sb=update]");
  await page.waitForSelector(".error[data-fn='checkCatalogUpdate']", { timeout: 30000 });
  await page.waitForSelector("[data-sb=update]:not([disabled])", { timeout: 30000 });
  assert.ok(await page.locator(".sb-sound").count() > 0);
  await shot("catalog-update");
  await humanClick(page.locator(".error[data-fn='checkCatalogUpdate'] button"));
  await humanClick("[data-sb=tab]");

  // A pack opened in the pack browser lists its one-shots; its web link opens.
  await humanClick("[data-pk=tab]");
  await humanClick(page.locator(".pk-card"));
  await page.waitForFunction(() => {
    const s = window.dezePackBrowser.state();
    return s.settings.packId > 0 && document.querySelector("#packBrowser").dataset.loadingSounds === "false" &&
           !!s.sounds;
  }, null, { timeout: 30000 });
  const pack = await page.evaluate(() => window.dezePackBrowser.state());
  assert.equal(await page.locator(".pk-sound").count(), pack.sounds.sounds.length);
  await humanClick("[data-pk=web]");
  for (let i = 0; i < 50 && !(existsSync(record) && readFileSync(record, "utf8").includes(pack.settings.webUrl)); ++i)
    await page.waitForTimeout(100);
  assert.ok(readFileSync(record, "utf8").split("\n").includes(pack.settings.webUrl), readFileSync(record, "utf8"));
  await shot("pack-sounds");
  await humanClick("[data-pk=tab]");
});

function activeSteps(k, index) {
  return laneOf(k, index).steps.filter((s) => s.a).map((s) => s.i);
}

test("the transport, lane and master keys, and the lanes and steps cleared", { timeout: 120000 }, async () => {
  await humanClick(page.locator(".pad[data-lane='5']"));
  const strip = (text) => page.locator(`#transportStrip button:has-text('${text}')`);
  await humanClick("#seqPlay");
  await page.waitForSelector("#seqPlay[data-on=true]", { timeout: 10000 });
  await humanClick(strip("MIDI learn"));
  await page.waitForSelector("#transportStrip button:has-text('Learning…')", { timeout: 10000 });
  await humanClick(strip("Chromatic"));
  await page.waitForSelector("#transportStrip button[data-on=true]:has-text('Chromatic')", { timeout: 10000 });
  await shot("playing-learning-chromatic");
  await humanClick(strip("Learning…"));
  await humanClick(strip("Chromatic"));
  await page.waitForSelector("#transportStrip button[data-on=false]:has-text('Chromatic')", { timeout: 10000 });
  await humanClick("#seqPlay");
  await page.waitForSelector("#seqPlay[data-on=false]", { timeout: 10000 });
  await humanClick(strip("Stop all"));

  // Lane 6's pattern from the tools: every 4th step, then bar 1 copied into the other bars.
  await humanClick(".ktab[data-tab='step']");
  await humanClick("#panelStep [data-tool=every4]");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.find((l) => l.index === 5).steps.filter((s) => s.a).length === 16;
  }, null, { timeout: 10000 });
  assert.deepEqual(activeSteps(await kit(), 5), Array.from({ length: 16 }, (_, i) => 4 * i));
  await humanClick("#bars .step[data-step='2']");
  await humanClick("#panelStep [data-tool=copyBar]");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.find((l) => l.index === 5).steps.some((s) => s.a && s.i === 50);
  }, null, { timeout: 10000 });
  assert.deepEqual(activeSteps(await kit(), 5).filter((i) => i % 16 === 2), [2, 18, 34, 50]);

  // Lane 1's pitch lock on step 13 is cleared.
  await humanClick(page.locator(".pad[data-lane='0']"));
  await humanClick(".ktab[data-tab='step']");
  await humanClick("#panelStep button:has-text('Clear lane locks')");
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.find((l) => l.index === 0).steps.every((s) => !s.pLocks || Object.keys(s.pLocks).length === 0);
  }, null, { timeout: 10000 });
  await shot("lane-pattern");

  // The master panel: a reverb return (the effects) and the punch mix (the bus chain).
  await humanClick(".ktab[data-tab='master']");
  await turnKnob("#panelMaster .knob[data-key='reverbReturn']", 10);
  await turnKnob("#panelMaster .knob[data-key='punchMix']", -20);
  await shot("master");

  // Lane 6 cleared, then every step of every lane (each key asks once more first).
  await humanClick(page.locator(".pad[data-lane='5']"));
  await humanClick(strip("Clear lane"));
  await humanClick(strip("Clear lane 6?"));
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return !k.lanes.find((l) => l.index === 5).isLoaded;
  }, null, { timeout: 10000 });
  await humanClick(strip("Clear steps"));
  await humanClick(strip("Sure?"));
  await pageUntil(page, async () => {
    const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    return k.lanes.every((l) => !l.steps.some((s) => s.a));
  }, null, { timeout: 10000 });
  assert.ok(laneOf(await kit(), 0).isLoaded, "clearing steps keeps the sounds");
  await shot("cleared");
});

test("the setup drawer: zoom, a new samples folder, the folder and the website shown; Space", { timeout: 120000 },
     async () => {
  await humanClick(".kd-tab[data-panel=setup]");
  await page.waitForSelector("#kitDrawer[data-panel=setup]:not([hidden])");
  await humanClick("#zoomButtons [data-zoom='1.25']");
  await page.waitForSelector("#zoomButtons [data-zoom='1.25'][aria-pressed=true]", { timeout: 10000 });
  await humanClick("#zoomButtons [data-zoom='1']");
  await page.waitForSelector("#zoomButtons [data-zoom='1'][aria-pressed=true]", { timeout: 10000 });

  // The host's chooser answers a new folder: the WAV files move there.
  const fresh = path.join(home, "New Samples");
  mkdirSync(fresh);
  await editor.command("chooser " + fresh, (line) => (line === "ok" ? line : null));
  await humanClick("#chooseSamples");
  await page.waitForFunction((p) => document.querySelector("#samplesPath").textContent === p, fresh,
                             { timeout: 10000 });
  assert.match(await page.textContent("#kitMessage"), /[1-9]\d* WAV files? moved/);
  await humanClick("#openSamples");
  await humanClick(page.locator(".kd-link"));
  const opened = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n") : []);
  for (let i = 0; i < 50 && !(opened().includes(fresh) && opened().includes("https://dezeaudio.com/")); ++i)
    await page.waitForTimeout(100);
  assert.ok(opened().includes(fresh) && opened().includes("https://dezeaudio.com/"), opened().join("\n"));
  await shot("setup");
  await humanClick(".kd-tab[data-panel=setup]");

  // Space outside a text field goes to the host.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press("Space");
  for (let i = 0; i < 50 && !called.has("forwardSpaceToHost"); ++i)
    await page.waitForTimeout(100);
  assert.ok(called.has("forwardSpaceToHost"));
  assert.deepEqual(problems, []);
});

test("a knob of the panel of every parameter is dragged and typed into", { timeout: 60000 }, async () => {
  await useParameterPanel(page);
});

test("the natives this use never called are listed", { timeout: 30000 }, async () => {
  const registry = await page.evaluate(() => window.__JUCE__.initialisationData.__juce__functions);
  assert.ok(Array.isArray(registry) && registry.length === 64, "the registry: " + JSON.stringify(registry));
  const never = registry.filter((name) => !called.has(name));
  writeFileSync(path.join(artifacts, "drums-use-uncalled-natives.txt"), never.join("\n") + "\n");
  // Left out by design; the README names the reason for each.
  const uncalledByDesign = ["getPackIdsForSoundIds", "getSoundsByIds", "checkLocalSampleWav", "browseExternalWavFile",
                            "loadExternalWavIntoLane", "applyKitPresetObject", "nativeHttpRequest",
                            "getFullStateSnapshot"];
  assert.deepEqual([...never].sort(), [...uncalledByDesign].sort());
});

test("a reopened project with a slow and a lost sound: one notice, the pads' states, its close and Try again",
     { timeout: 480000 }, async () => {
  const media = await startSlowAndLostMedia(home);
  useMediaHost(home, media.url);
  const state = path.join(home, "reload-project-state.json");
  writeFileSync(state, JSON.stringify({
    engineKit: {
      format: "DezeDrumsPreset", version: "2.3.3", name: "Reload Kit", genre: "Custom", bpm: 120, patternBars: 1,
      lanes: [{ index: 1, isLoaded: true, soundId: "reload-lost", title: "Lost Clap", role: "clap", audioUrl: media.lostUrl },
              { index: 2, isLoaded: true, soundId: "reload-slow", title: "Slow Snare", role: "snare", audioUrl: media.slowUrl }],
    },
    uiState: JSON.stringify({ view: { bank: 0, selectedLane: 0 } }),
  }));
  const reopened = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", state], editorEnv);
  const root = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  const restored = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  restored.on("pageerror", (e) => problems.push(e.message));
  await restored.goto(root + "index.html?v=e2e");
  await checkReloadNotice(restored, media, {
    slow: { name: "Lane 3", node: ".pad[data-lane='2']" },
    lost: { name: "Lane 2", node: ".pad[data-lane='1']" },
    loaded: async (which) => {
      const index = which === "slow" ? 2 : 1;
      return !(await reloadPending(restored, index)) && restored.evaluate(async (i) => {
        const k = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
        const lane = k.lanes.find((l) => l.index === i);
        return !!lane && lane.isLoaded;
      }, index);
    },
    shot: (step) => restored.screenshot({ path: path.join(artifacts, "drums-use-" + step + ".png") }),
  });
  assert.equal(await restored.textContent(".pad[data-lane='1'] .pad-title"), "Lost Clap");
  await restored.close();
  await reopened.stop();
  await media.service.stop();
  assert.deepEqual(problems, []);
});

test("a reopened project whose two, four and twelve sounds fail: the notice reads whole and covers no control",
     { timeout: 300000 }, async () => {
  const media = await startFailingMedia(home);
  useMediaHost(home, media.url);
  const titles = ["Lush Pluck 20 C", "Dusty Vinyl Crackle Long Tail", "Glass Bell 7 F#", "Warm Tape Pad 12", "Deep Kick 9", "Rim Snap 3",
                  "Closed Hat 2", "Wide Clap 5", "Low Tom 1", "Shaker Loop 4", "Conga Hit 8", "Ride Bell 6"];
  const state = path.join(home, "failed-project-state.json");
  await checkFailedSoundsNotice(async (count) => {
    writeFileSync(state, JSON.stringify({
      engineKit: {
        format: "DezeDrumsPreset", version: "2.3.3", name: "Failed Kit", genre: "Custom", bpm: 120, patternBars: 1,
        lanes: titles.slice(0, count).map((title, i) => ({ index: i, isLoaded: true, soundId: "failed-" + i, title,
                                                           role: "perc", audioUrl: media.addresses[i % 4] })),
      },
      uiState: JSON.stringify({ view: { bank: 0, selectedLane: 0 } }),
    }));
    const reopened = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", state], editorEnv);
    const root = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
    const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    p.on("pageerror", (e) => problems.push(e.message));
    p.on("close", () => reopened.stop());
    await p.goto(root + "index.html?v=e2e");
    return p;
  }, { counts: [2, 4, 12], titles,
       shot: (p, name) => p.screenshot({ path: path.join(artifacts, "drums-use-" + name + ".png") }) });
  await media.service.stop();
  assert.deepEqual(problems, []);
});
