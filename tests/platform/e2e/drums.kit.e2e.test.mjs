// The kit controls of the "Deze Drums" page in headless chromium against a real editor (its
// own process, tools/drums_editor_host, with a real-time audio thread), restored from a
// plug-in state whose lane 3 holds a WAV file of the test: steps switched on in the grid play
// when the sequencer starts, the pads fire their lanes, knob drags reach the kit inside host
// gestures, the lists and engine knobs are the plug-in's engine settings, and every panel
// fits the default window. Each step leaves a screenshot
// "drums-kit-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test drums.kit.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, holdScriptsUntilStateRead, openBrowser, startProcess, pageUntil, press } from "./loops-env.mjs";

const LANE = 2; // lane 3 on the panel
let home, editor, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "drums-kit-" + step + ".png") });
}

function native(name, ...args) {
  return page.evaluate(([n, a]) => window.__JUCE__.getNativeFunction(n)(...a), [name, args]);
}

function pushOf() {
  return page.evaluate(() => window.dezeKitDeck.state().push);
}

function laneOf(kit, index) {
  return kit.lanes.find((l) => l.index === index);
}

before(async () => {
  assert.ok(process.env.DRUMS_EDITOR_HOST, "DRUMS_EDITOR_HOST must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  home = mkdtempSync(path.join(tmpdir(), "drums-kit-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  // The catalog check on opening must not leave this machine: a closed local port.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));

  const wav = path.join(home, "knock.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "0.1", "sine", "660",
                       "fade", "0", "0.1", "0.08", "vol", "0.6"]);
  const state = path.join(home, "project-state.json");
  writeFileSync(state, JSON.stringify({
    engineKit: {
      format: "DezeDrumsPreset", version: "2.3.3", name: "E2E Kit", genre: "Custom", bpm: 150, patternBars: 1,
      lanes: [{ index: LANE, isLoaded: true, soundId: "e2e-knock", title: "E2E Knock", role: "perc",
                localWavPath: wav, triggerMidiNote: 40 }],
    },
    uiState: JSON.stringify({ view: { bank: 0, selectedLane: LANE } }),
  }));

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  editor = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", state], env);
  const root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  // The restored lane's sound is loaded by the restore's reload.
  await page.waitForFunction((i) => {
    const kit = window.dezePage.state().kit;
    const lane = kit && kit.lanes.find((l) => l.index === i);
    return lane && lane.isLoaded;
  }, LANE, { timeout: 30000 });
});

after(async () => {
  rmSync(home, { recursive: true, force: true });
  await cleanUp();
});

test("two steps switched on in the grid play the loaded lane once the sequencer starts", { timeout: 120000 }, async () => {
  await page.click("#bars .step[data-step='0']");
  await page.click("#bars .step[data-step='8']");
  assert.equal(await page.getAttribute("#bars .step[data-step='0']", "data-active"), "true");
  assert.equal(await page.getAttribute("#bars .step[data-step='8']", "data-active"), "true");
  const kit = await native("getEngineKitSnapshot");
  assert.deepEqual(laneOf(kit, LANE).steps.filter((s) => s.a).map((s) => s.i), [0, 8]);
  await shot("steps-on");

  // Nothing has fired the lane yet; a running sequencer is pushed on every tick.
  const before = 0;
  await page.click("#seqPlay");
  // The pushes show the playing step moving and the lane's trigger counter rising.
  const steps = new Set();
  const deadline = Date.now() + 20000;
  let push = null;
  while (Date.now() < deadline && (steps.size < 3 || !push || push.laneTriggers[LANE] < before + 2)) {
    await page.waitForTimeout(40);
    push = await pushOf();
    if (push && push.seqPlaying && push.currentStep >= 0) steps.add(push.currentStep);
  }
  assert.ok(push, "no state pushed while the sequencer runs");
  assert.ok(steps.size >= 3, "steps seen: " + [...steps]);
  assert.ok(push.laneTriggers[LANE] >= before + 2, `triggers ${before} -> ${push.laneTriggers[LANE]}`);
  assert.equal(push.laneTriggers[0], 0, "another lane fired");
  assert.equal(await page.getAttribute("#seqPlay", "data-on"), "true");
  await shot("playing");

  await page.click("#seqPlay");
  await page.waitForFunction(() => {
    const p = window.dezeKitDeck.state().push;
    return p && !p.seqPlaying && p.currentStep === -1;
  }, null, { timeout: 10000 });
  assert.match(await page.textContent("#seqPlay"), /Play/);
});

test("a pad fires its lane, and a knob drag edits the lane inside one host gesture", { timeout: 60000 }, async () => {
  const before = (await pushOf()).laneTriggers[LANE]; // pushed while the sequencer ran
  await page.locator(`.pad[data-lane='${LANE}']`).click();
  await page.waitForFunction(([i, n]) => window.dezeKitDeck.state().push.laneTriggers[i] > n, [LANE, before],
                             { timeout: 10000 });

  // Drag the lane's gain knob down: the kit takes the value, the host parameter follows, and
  // the gesture is closed when the drag ends.
  await page.evaluate(() => {
    // Records the page's native calls from here on.
    const juce = window.__JUCE__, original = juce.getNativeFunction.bind(juce);
    window.e2eCalls = [];
    juce.getNativeFunction = (name) => {
      const f = original(name);
      return (...args) => { window.e2eCalls.push([name, ...args]); return f(...args); };
    };
  });
  const dial = page.locator("#panelLane .knob[data-key='volume'] .dial");
  const box = await dial.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 60, { steps: 6 });
  await page.mouse.up();
  // The gesture and the edits, in order (the knob's requests for its text and the page's
  // periodic calls go alongside).
  const calls = (await page.evaluate(() => window.e2eCalls)).filter((c) => /ParamGesture$|^updateLaneParams$/.test(c[0]));
  const edits = calls.filter((c) => c[0] === "updateLaneParams");
  assert.ok(edits.length >= 2, JSON.stringify(calls));
  assert.deepEqual(calls[0], ["beginParamGesture", "pad3Gain"]);
  assert.deepEqual(calls[calls.length - 1], ["endParamGesture", "pad3Gain"]);
  assert.equal(calls.filter((c) => /ParamGesture$/.test(c[0])).length, 2);
  const shown = Number(await page.getAttribute("#panelLane .knob[data-key='volume']", "data-value"));
  assert.ok(shown < 0.7, "knob at " + shown);
  const kit = await native("getEngineKitSnapshot");
  assert.ok(Math.abs(laneOf(kit, LANE).volume - shown) < 1e-3, `lane volume ${laneOf(kit, LANE).volume}`);
  await shot("lane-panel");

  // The step panel edits the step last clicked; the master panel reaches the master chain.
  await page.click(".ktab[data-tab='step']");
  await page.click("#bars .step[data-step='4']");
  assert.match(await page.textContent("#panelStep .step-title"), /step 5/);
  await page.click("#panelStep .plock[data-param='pitch'] .lockkey");
  assert.equal(await page.getAttribute("#panelStep .plock[data-param='pitch']", "data-locked"), "true");
  const locked = laneOf(await native("getEngineKitSnapshot"), LANE).steps.find((s) => s.i === 4);
  assert.ok(locked && locked.a && locked.pLocks && "pitch" in locked.pLocks, "step 4: " + JSON.stringify(locked ?? null));
  await shot("step-panel");

  // Whole patterns for the lane: steps kept keep their locks; "Clear" switches all off.
  const activeSteps = async () => laneOf(await native("getEngineKitSnapshot"), LANE).steps.filter((s) => s.a);
  await page.click("#panelStep [data-tool='every4']");
  await page.waitForFunction(() => document.querySelectorAll("#bars .step[data-active='true']").length === 16,
                             null, { timeout: 30000 });
  const every4 = await activeSteps();
  assert.deepEqual(every4.map((s) => s.i), [...Array(16).keys()].map((k) => 4 * k));
  assert.ok("pitch" in every4.find((s) => s.i === 4).pLocks, "step 4 lost its lock");
  await page.click("#panelStep [data-tool='clear']");
  await page.waitForFunction(() => document.querySelectorAll("#bars .step[data-active='true']").length === 0,
                             null, { timeout: 30000 });
  assert.deepEqual(await activeSteps(), []);

  await page.click(".ktab[data-tab='master']");
  await page.selectOption("#panelMaster .choice select >> nth=0", "4");
  await pageUntil(page, async () => (await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")()).reverbMode === 4,
                             null, { timeout: 30000 });
  await shot("master-panel");
});

test("MIDI learn takes the next note for the selected lane", { timeout: 60000 }, async () => {
  await page.click(".ktab[data-tab='lane']");
  await page.click("#transportStrip .key.toggle:has-text('MIDI learn')");
  await page.waitForFunction(() => window.dezeKitDeck.state().push.midiLearnLane === 2, null, { timeout: 30000 });
  await shot("learning");
  await editor.command("note 50", (line) => line === "queued");
  await page.waitForFunction(() => {
    const p = window.dezeKitDeck.state().push;
    return p.midiLearnLane === -1 && p.laneMidiNotes[2] === 50;
  }, null, { timeout: 10000 });
  await page.waitForFunction(() => document.querySelector("#panelLane .knob[data-key='triggerMidiNote']").dataset.value === "50",
                             null, { timeout: 30000 });
  assert.equal(laneOf(await native("getEngineKitSnapshot"), LANE).triggerMidiNote, 50);
  assert.match(await page.textContent("#transportStrip"), /MIDI learn/);
});

test("the lane's lists and knobs are the engine's settings, and a choice reaches the engine", { timeout: 60000 }, async () => {
  const table = await native("getEngineSettingsTable");
  const row = (list, id) => table[list].find((r) => r.id === id);
  await press(page, page.locator(".ktab[data-tab='lane']"));

  // Every list of the lane panel holds the engine's names in the engine's order, under the
  // engine's label.
  const lists = table.lane.filter((r) => Array.isArray(r.choices));
  assert.deepEqual(lists.map((r) => r.id), ["filterMode", "driveMode", "modTarget", "modShape", "outputBus"]);
  for (const r of lists) {
    const select = page.locator(`#panelLane select[data-setting='${r.id}']`);
    assert.deepEqual(await select.locator("option").allTextContents(), r.choices, r.id);
    assert.equal(await select.evaluate((s) => s.previousSibling.textContent), r.label, r.id);
  }

  // Choosing a value reaches the lane in the engine.
  await page.selectOption("#panelLane select[data-setting='filterMode']", "2");
  await page.selectOption("#panelLane select[data-setting='modShape']", "4");
  await pageUntil(page, async (i) => {
    const kit = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
    const lane = kit.lanes.find((l) => l.index === i);
    return lane.filterMode === 2 && lane.modShape === 4;
  }, LANE, { timeout: 30000 });
  await shot("lane-lists");

  // A knob of an engine setting runs over the row's range: dragged far up it stops at the
  // row's maximum, far down at its minimum, and the engine holds each end.
  const rate = row("lane", "modRateHz");
  const knob = page.locator("#panelLane .knob[data-key='modRateHz']");
  assert.equal(await knob.locator(".name").textContent(), rate.label);
  // Three drags of 120 px move it over more than its whole range (200 px) and stay on screen.
  const drag = async (dy) => {
    for (let k = 0; k < 3; ++k) {
      const box = await knob.locator(".dial").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + dy, { steps: 8 });
      await page.mouse.up();
    }
  };
  for (const [dy, end] of [[-120, rate.max], [120, rate.min]]) {
    await drag(dy);
    assert.equal(Number(await knob.getAttribute("data-value")), end);
    await pageUntil(page, async ([i, v]) => {
      const kit = await window.__JUCE__.getNativeFunction("getEngineKitSnapshot")();
      return Math.abs(kit.lanes.find((l) => l.index === i).modRateHz - v) < 1e-4;
    }, [LANE, end], { timeout: 30000 });
  }

  // The step panel's locks are the engine's lockable values, in its lock order; the master's
  // lists are its own.
  await press(page, page.locator(".ktab[data-tab='step']"));
  const locks = await page.locator("#panelStep .plock").evaluateAll((cells) => cells.map((c) => ({
    id: c.dataset.param, label: c.querySelector(".name").textContent })));
  assert.deepEqual(locks, table.locks.map((r) => ({ id: r.id, label: r.label })));
  await press(page, page.locator(".ktab[data-tab='master']"));
  for (const r of table.master)
    assert.deepEqual(await page.locator(`#panelMaster select[data-setting='${r.id}'] option`).allTextContents(), r.choices);
  await shot("engine-settings");
});

test("the panels fit 1180x800 without scrolling and the chosen panel is saved", { timeout: 60000 }, async () => {
  for (const tab of ["lane", "step", "pattern", "master"]) {
    await page.click(`.ktab[data-tab='${tab}']`);
    const m = await page.evaluate(() => {
      const panel = document.querySelector(".kpanel:not([hidden])");
      return {
        pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
        height: window.innerHeight, width: window.innerWidth,
        panelOverflow: panel.scrollHeight - panel.clientHeight,
      };
    });
    assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `${tab}: page ${m.pageWidth}x${m.pageHeight}`);
    assert.ok(m.panelOverflow <= 1, `${tab}: panel cut by ${m.panelOverflow}px`);
  }
  await pageUntil(page, async () => {
    const saved = JSON.parse((await window.__JUCE__.getNativeFunction("loadPluginInstanceState")()) || "{}");
    return saved.deck && saved.deck.tab === "master" && saved.deck.step === 4;
  }, null, { timeout: 10000 });

  // A reopened window whose later modules (the deck among them) arrive after the saved state,
  // as on a loaded machine, opens on the saved panel.
  const root = await editor.command("reopen", (line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  await page.close();
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await holdScriptsUntilStateRead(page, /\/js\/(kitpanels|kitdeck|pattern|kits|dragout)\.js/);
  await page.goto(root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  assert.equal(await page.locator(".ktab[data-tab='master']").getAttribute("aria-selected"), "true");
  assert.deepEqual(await page.evaluate(() => window.dezeKitDeck.state().deck.tab), "master");
  assert.deepEqual(problems, []);
});
