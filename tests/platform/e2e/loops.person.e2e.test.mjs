// A person's round of the "Deze Loops" page, the same steps in the browser PAGE_DRIVER names:
// "chromium" (headless, through playwright-core) or "webview" (the plug-in's own web view in
// the editor's window, given real X pointer and key input; page-drivers.mjs). Every press is
// a person's: pointer down, about 120 ms, up. Each result is checked where it lands: on disk,
// in the engine's pushed state, in a host project saved while the lanes play and reopened,
// and in the bundle's own render of that project. The steps:
//   - a load shows on its lane at once while the media host takes seconds; a preview the
//     media host answers with HTTP 500 shows its error and never shows playing; a stack with
//     two loops on an unreachable host keeps both errors in view, each with its cause;
//   - "Clear" on lane 2 says the lanes behind moved up;
//   - choices show their whole text, the rows' buttons line up, reverb spaces have names, a
//     message covers no knob (element geometry);
//   - Follow tempo, Host sync and Smart loop off, start quantization 1/2 bar and a typed stack
//     name come back in the reopened project, and the loop plays there unstretched;
//   - "Clear cache" asks first, naming how many WAVs and where, and deletes only the
//     plug-in's downloads: a person's own WAV in the typed samples folder stays;
//   - the web view's browser process killed: the window says so and a new one shows the page
//     as it was.
// The last step lists the natives the page never called
// ("loops-person-<driver>-uncalled-natives.txt"). Screenshots: "loops-person-<driver>-<step>.png".
// Environment as for loops.page.e2e.test.mjs, plus PAGE_DRIVER.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { artifacts, childrenOf, cleanUp, makeHome, openBrowser, readWav, requireEnvironment, rms, serveLoop, startEditor,
         startMediaHost } from "./loops-env.mjs";
import { chromiumUi, pageFolderWithDriver, startDriverServer, webViewUi } from "./page-drivers.mjs";

const where = process.env.PAGE_DRIVER || "";
let h, media, editor, ui, browser, driver;
let ids = [], extra = [], unserved = [], marked = { id: "", bpm: 0 };
const called = new Set(), problems = [];

const shot = (step) => ui.shot(path.join(artifacts, `loops-person-${where}-${step}.png`));

// A new editor (the project reopened when `state` is given) and the page in the chosen browser.
async function openEditor(args = []) {
  const opened = await startEditor(h, args);
  let view;
  if (where === "webview") {
    view = webViewUi(driver, opened.editor, opened.root);
    await view.ready();
  } else {
    view = await chromiumUi(browser, opened.root);
  }
  await view.until(() => document.querySelector("#nativeStatus").dataset.native === "ok", null, 60000);
  return { ...opened, ui: view };
}

function keep(view) {
  view.called.forEach((n) => called.add(n));
  problems.push(...view.problems);
}

// The state of a full push asked for now (calls made before it have been applied).
async function freshState() {
  for (let round = 0; round < 2; ++round) {
    const pushes = await ui.eval(() => {
      window.__JUCE__.backend.emitEvent("requestHostState", {});
      return window.dezePage.pushes;
    });
    await ui.until((n) => window.dezePage.pushes > n, pushes, 10000);
  }
  return ui.eval(() => window.dezePage.state());
}

const waitForLanes = (want, timeout = 60000) => ui.until((w) => {
  const s = window.dezePage.state();
  return s && w.every((id, i) => (id ? s.tracks[i].isLoaded && s.tracks[i].soundId === id : !s.tracks[i].isLoaded));
}, want, timeout).catch(async (e) => {
  const shown = await ui.eval(() => ({ lanes: window.dezePage.state().tracks.map((t) => (t.isLoaded ? t.soundId : "")),
                                       notes: [...document.querySelectorAll("#lanes .lane .note")].map((n) => n.textContent),
                                       pressed: window.__driverSeen && window.__driverSeen.target }));
  throw new Error(`lanes never held ${JSON.stringify(want)}: ${JSON.stringify(shown)}`, { cause: e });
});

const untilLanesPlaying = (prefix) => ui.until((p) => (document.body.dataset.lanesPlaying || "").startsWith(p), prefix);

const laneButton = (id, lane) => `#results li[data-sound-id='${id}'] button[data-lane='${lane}']`;
const laneControl = (lane, act) => `#lanes .lane:nth-child(${lane + 1}) [data-act=${act}]`;

before(async () => {
  requireEnvironment(assert);
  assert.ok(["chromium", "webview"].includes(where), "PAGE_DRIVER must be chromium or webview, not '" + where + "'");
  h = await makeHome();
  media = await startMediaHost(h);
  // The editor's window always shows the page: in the chromium run it stands by quietly.
  driver = await startDriverServer();
  h.env.DAZO_VOZOVA_UI_DIR = pageFolderWithDriver(process.env.LOOPS_UI_DIR, path.join(h.home, "page"), driver,
                                                  { quiet: where === "chromium" });
  h.env.DEZE_TEST_KIT_FOLDER ||= path.resolve(process.env.LOOPS_UI_DIR, "..", "..", "suite", "ui");
  if (where === "chromium")
    browser = await openBrowser(h.home);
  editor = await openEditor();
  ui = editor.ui;
});

after(async () => {
  await driver.close();
  await cleanUp();
});

test("a load shows on its lane at once, a failed preview never shows playing, and every failure of a stack stays in view with its cause",
     { timeout: 240000 }, async () => {
  await ui.until(() => document.querySelector("#results li"), null, 60000);
  const rows = await ui.eval(() => [...document.querySelectorAll("#results li")].slice(0, 40)
    .map((r) => ({ id: r.dataset.soundId, bpm: Number((/(\d+) BPM/.exec(r.querySelector(".meta").textContent) || [])[1]) })));
  // Rows past those whose waveforms the page fetches: nothing of them is cached before a step uses them.
  ids = rows.slice(0, 4).map((r) => r.id);
  extra = rows.slice(12, 14).map((r) => r.id);
  unserved = rows.slice(14, 17).map((r) => r.id);
  ids.forEach((id, i) => serveLoop(h, id, 220 + 110 * i));
  extra.forEach((id, i) => serveLoop(h, id, 190 + 70 * i));
  // A loop far from the host's 120 BPM whose tone fills its first half: where the tone ends
  // in a render shows whether it was stretched.
  marked = rows.slice(17).find((r) => Math.abs(r.bpm - 120) >= 20);
  assert.ok(marked, "no row far from 120 BPM: " + rows.map((r) => r.bpm));
  const wav = path.join(h.home, "marked.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "500", "vol", "0.5", "pad", "0", "2"]);
  execFileSync("lame", ["--quiet", "-b", "192", wav, path.join(h.sounds, marked.id + ".mp3")]);

  await ui.press(laneButton(ids[0], 0));
  await waitForLanes([ids[0], "", "", ""]);

  // The media host takes seconds for this sound: lane 4 says at once that it loads it, and
  // says it before its title shows the loop.
  media.slow.add(extra[0]);
  await ui.eval(() => {
    const lane = document.querySelectorAll("#lanes .lane")[3];
    window.lane4Seen = [];
    new MutationObserver(() => window.lane4Seen.push(lane.classList.contains("loading") ? "loading" : lane.querySelector(".title").textContent))
      .observe(lane, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class"] });
  });
  await ui.press(laneButton(extra[0], 3));
  const loading = await ui.eval(() => {
    const lane = document.querySelectorAll("#lanes .lane")[3];
    return { hidden: lane.querySelector(".note").hidden, note: lane.querySelector(".note").textContent,
             busy: lane.classList.contains("loading"), pressed: window.__driverSeen && window.__driverSeen.target };
  });
  assert.deepEqual([loading.hidden, loading.busy], [false, true], JSON.stringify(loading));
  assert.match(loading.note, /^Loading “/);
  await shot("lane-loading");
  await waitForLanes([ids[0], "", "", extra[0]]);
  // The load's own answer, which may come after the push that shows the loop, ends the note.
  await ui.until(() => document.querySelectorAll("#lanes .lane")[3].querySelector(".note").hidden);
  const seen = await ui.eval(() => window.lane4Seen.filter((x, i, a) => x !== a[i - 1]));
  const loop = seen.findIndex((x) => x !== "loading" && x !== "empty");
  assert.ok(seen.indexOf("loading") >= 0 && seen.indexOf("loading") < loop, JSON.stringify(seen));
  media.slow.delete(extra[0]);

  // A preview the media host answers with HTTP 500, slowly: loading while asked for, then the
  // error with its cause, and the preview button never shows playing.
  media.slow.add(unserved[0]);
  media.failing.add(unserved[0]);
  await ui.press(`#results li[data-sound-id='${unserved[0]}'] button.preview`);
  assert.equal(await ui.eval(() => document.querySelector("#auditionToggle").dataset.state), "loading");
  await ui.until(() => document.querySelector("#message[data-kind=error]:not([hidden])"), null, 60000);
  assert.match(await ui.eval(() => document.querySelector("#message .text").textContent),
               /^Could not preview “.*”: the media host 127\.0\.0\.1:\d+ answered HTTP 500$/);
  assert.equal(await ui.eval(() => document.querySelector("#auditionToggle").dataset.state), "none");
  assert.equal((await freshState()).auditionPlaying, false);
  await shot("preview-failed");
  await ui.press("#message .close");

  // A stack whose two loops lie on a host nothing answers on: both failures stay in view,
  // each with its cause, and each lane says it too.
  const preset = {
    name: "Offline", bpm: 120,
    arrangerTracks: [{ id: unserved[1], title: "Gone one", audioUrl: await media.closedAddress(unserved[1]) },
                     { id: unserved[2], title: "Gone two", audioUrl: await media.closedAddress(unserved[2]) }, { id: "" }, { id: "" }],
  };
  const saved = await ui.eval((p) => window.dezePage.native("saveLocalLoopStack", { name: "Offline", preset: p }), preset);
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await ui.eval(() => window.dezePage.listStacks());
  await ui.until(() => document.querySelector("#stacks li[data-file-name='Offline.vbloops']"));
  const load = await ui.eval(() => {
    const b = [...document.querySelectorAll("#stacks li[data-file-name='Offline.vbloops'] button")].find((x) => x.textContent === "Load");
    b.dataset.testTarget = "offline-load";
    return true;
  });
  assert.ok(load);
  await ui.press("[data-test-target=offline-load]");
  await ui.until(() => document.querySelectorAll("#message[data-kind=error] .text > div").length >= 2, null, 60000);
  const lines = (await ui.eval(() => [...document.querySelectorAll("#message .text > div")].map((d) => d.textContent))).sort();
  assert.equal(lines.length, 2, lines.join(" | "));
  assert.match(lines[0], /^Stack “Offline”, lane 1: could not load “Gone one”: its address 127\.0\.0\.1:\d+ is not the catalog's media host$/);
  assert.match(lines[1], /^Stack “Offline”, lane 2: could not load “Gone two”: its address 127\.0\.0\.1:\d+ is not the catalog's media host$/);
  const notes = await ui.eval(() => [0, 1].map((i) => document.querySelectorAll("#lanes .lane")[i].querySelector(".note").textContent));
  notes.forEach((n) => assert.match(n, /is not the catalog's media host$/));
  await shot("stack-failures");
  await ui.press("#message .close");
});

test("\"Clear\" on lane 2 moves lane 3 up with its settings and the page says so", { timeout: 120000 }, async () => {
  await ui.press(laneControl(3, "clear"));
  // After each press the pointer drifts a pixel and rests on the button, as a person's does:
  // in the web view the button's tooltip opens then just below it, over the next row's
  // buttons, and the next press still reaches the button beneath.
  for (const [lane, id] of [[0, ids[0]], [1, ids[1]], [2, ids[2]]]) {
    await ui.press(laneButton(id, lane));
    const { x, y } = await ui.centre(laneButton(id, lane));
    await ui.pointer(Math.round(x) + 2, Math.round(y));
    await new Promise((r) => setTimeout(r, 1500));
  }
  await waitForLanes([ids[0], ids[1], ids[2], ""]);
  await ui.press(laneControl(1, "clear"));
  await waitForLanes([ids[0], ids[2], "", ""]);
  await ui.until(() => document.querySelector("#message[data-kind=info]:not([hidden])"));
  const moved = await ui.eval(() => ({
    text: document.querySelector("#message .text").textContent,
    marked: document.querySelectorAll("#lanes .lane")[1].classList.contains("moved"),
    from: document.querySelectorAll("#lanes .lane")[1].querySelector(".laneNo").dataset.movedFrom,
  }));
  assert.deepEqual(moved, {
    text: "Lane 2 emptied: lane 3 moved up one place with its settings. Host outputs and automation stay with the lane numbers.",
    marked: true, from: "3" });
  await shot("lane-moved-up");
  await ui.press("#message .close");
});

test("choices show their whole text, the rows' buttons line up, spaces have names and a message covers no knob",
     { timeout: 180000 }, async () => {
  await ui.press("#master .knob[data-key=reverbMode] .dial");
  await ui.eval(() => document.querySelector("#master .knob[data-key=reverbMode] .dial").focus());
  await ui.keys("ArrowUp");
  await ui.until(() => document.querySelector("#master .knob[data-key=reverbMode] output").textContent === "Network", null, 10000);
  assert.equal((await freshState()).masterReverbMode, 1);
  const m = await ui.eval(() => {
    const g = document.createElement("canvas").getContext("2d");
    const cut = [...document.querySelectorAll(".filters select, .filters input, .transport select, .transport label, " +
                                              ".bar > button, #nativeStatus, .bar .host, .side .row > select, .side .row > button, #seed")].filter((el) => {
      g.font = getComputedStyle(el).font;
      if (el.tagName !== "SELECT" && el.tagName !== "INPUT")
        return el.scrollWidth > el.clientWidth + 1 || (!el.children.length && g.measureText(el.textContent.trim()).width > el.clientWidth + 1);
      const text = el.tagName === "SELECT" ? el.selectedOptions[0].textContent : el.value || el.placeholder;
      const room = el.tagName === "SELECT" ? 22 : el.type === "number" ? 26 : 8;
      return g.measureText(text.trim()).width + room > el.clientWidth;
    }).map((el) => `${el.id || el.textContent.trim()} (${el.clientWidth} px)`);
    const rows = [...document.querySelectorAll("#results li")].slice(0, 15);
    const lefts = (sel) => [...new Set(rows.map((li) => Math.round(li.querySelector(sel).getBoundingClientRect().left)))];
    const names = [...document.querySelectorAll(".knob output, .knob label, .knob .name")]
      .filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent);
    // What a press at each row button's centre and near its right edge would reach: the
    // button itself, never the list's scrollbar. Buttons of one line are as high as "Settings".
    const list = document.querySelector("#results").getBoundingClientRect();
    const missed = rows.flatMap((li) => [...li.querySelectorAll("button")]).filter((b) => {
      const r = b.getBoundingClientRect();
      if (r.top < list.top || r.bottom > list.bottom) return false;
      return [r.left + r.width / 2, r.right - 2].some((x) => !b.contains(document.elementFromPoint(x, r.top + r.height / 2)));
    }).map((b) => b.closest("li").dataset.soundId + ":" + b.textContent);
    const lineHeight = document.querySelector("#settingsOpen").getBoundingClientRect().height;
    const wrapped = [...document.querySelectorAll(".bar button, .side button")]
      .filter((b) => b.getClientRects().length && b.getBoundingClientRect().height > lineHeight + 2).map((b) => b.textContent);
    return { cut, names, missed, wrapped, lanes: lefts("button[data-lane='0']"), previews: lefts("button.preview"),
             last: lefts("button[data-lane='3']") };
  });
  assert.deepEqual(m.cut, [], "choices cut off");
  assert.deepEqual(m.names, [], "knob texts cut off");
  assert.deepEqual(m.missed, [], "row buttons a press would miss");
  assert.deepEqual(m.wrapped, [], "buttons whose label wraps");
  assert.equal(m.lanes.length, 1, "lane-1 buttons at " + m.lanes);
  assert.equal(m.last.length, 1, "lane-4 buttons at " + m.last);
  assert.equal(m.previews.length, 1, "preview buttons at " + m.previews);

  // A message while every lane's knobs are in view lies beside them, not over them.
  await ui.press("#downloadAll");
  await ui.until(() => !document.querySelector("#message").hidden);
  const overlap = await ui.eval(() => {
    const a = document.querySelector("#message").getBoundingClientRect();
    return [...document.querySelectorAll("#lanes .knobs, #master .knob")].filter((k) => {
      const b = k.getBoundingClientRect();
      return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    }).map((k) => k.id || k.dataset.key);
  });
  assert.deepEqual(overlap, []);
  await shot("layout-message");
  await ui.until(() => /WAVs are in the samples folder/.test(document.querySelector("#message").textContent), null, 120000)
    .catch(async (e) => {
      throw new Error("the download ended with: " + await ui.eval(() => document.querySelector("#message").textContent), { cause: e });
    });
  await ui.press("#message .close");
});

// Where the marked loop's tone ends in `channel`, in seconds: the first 20 ms window after its
// start whose level falls under a tenth of the tone's.
function toneEnd(channel, rate) {
  const w = Math.round(rate * 0.02);
  const start = channel.findIndex((x) => Math.abs(x) > 0.05);
  assert.ok(start >= 0, "the lane is silent");
  const level = rms(channel, start, start + 10 * w);
  for (let at = start; at + w <= channel.length; at += w)
    if (rms(channel, at, at + w) < level / 10)
      return (at - start) / rate;
  return channel.length / rate;
}

test("Follow tempo, Host sync, Smart loop, the start quantization and a typed stack name come back as set, while playing; the loop plays unstretched",
     { timeout: 300000 }, async () => {
  await ui.press(laneButton(marked.id, 0));
  await waitForLanes([marked.id, ids[2], "", ""]);
  // The lane's WAV has arrived in the samples folder, as in a project saved a while after the load.
  await ui.until(() => window.dezePage.state().tracks[0].localWavPath, null, 60000);
  await ui.press("#playAll");
  await untilLanesPlaying("11");
  await ui.typeInto("#stackName", "Sunday set");
  await ui.until(() => {
    const text = window.dezePage.saved();
    return text && JSON.parse(text).view.stackName === "Sunday set";
  }, null, 20000);

  const switches = ["#bpmSync", "#syncEnabled", "#smartLoop"];
  assert.deepEqual(await ui.eval((s) => s.map((id) => document.querySelector(id).checked), switches), [true, true, true]);
  for (const id of switches)
    await ui.press(id);
  assert.ok(await ui.choose("#division", "1"));
  // The plug-in has them once it has answered each switch (the page shows its own at once).
  await ui.until(() => {
    const s = window.dezePage.state();
    return !s.bpmSyncEnabled && !s.syncEnabled && !s.smartLoopEnabled && s.quantizeDivision === 1 &&
           window.dezePage.unconfirmed().length === 0;
  }, null, 30000);
  // The host saves the project now, with the lanes playing.
  const stateFile = path.join(artifacts, `loops-person-${where}-switches-state.bin`);
  assert.match(await editor.editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);

  const reopened = await openEditor(["--state", stateFile]);
  const second = reopened.ui;
  await second.until(() => window.dezePage && window.dezePage.state() && window.dezePage.state().tracks[0].isLoaded, null, 60000);
  const back = await second.eval(() => {
    const s = window.dezePage.state();
    return { engine: [s.bpmSyncEnabled, s.syncEnabled, s.smartLoopEnabled, s.quantizeDivision],
             page: ["#bpmSync", "#syncEnabled", "#smartLoop"].map((id) => document.querySelector(id).checked),
             division: document.querySelector("#division").value, stack: document.querySelector("#stackName").value };
  });
  assert.deepEqual(back, { engine: [false, false, false, 1], page: [false, false, false], division: "1", stack: "Sunday set" });
  await second.shot(path.join(artifacts, `loops-person-${where}-switches-reopened.png`));
  keep(second);
  await second.close();
  await reopened.editor.stop();

  // With Host sync back on the lanes start with the host's transport: the bundle renders
  // the project saved then at the host's 120 BPM, and the marked loop's tone lasts its own
  // 2 s, not the 2 s stretched to the host's tempo.
  await ui.press("#syncEnabled");
  await ui.until(() => window.dezePage.state().syncEnabled && !window.dezePage.state().bpmSyncEnabled &&
                      window.dezePage.unconfirmed().length === 0, null, 30000);
  assert.match(await editor.editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  const rendered = path.join(artifacts, `loops-person-${where}-unstretched.wav`);
  const bundle = path.resolve(process.env.LOOPS_VST3_MODULE, "..", "..", "..");
  // Bounced offline, as a host's export does: the restored lane loads on its worker.
  execFileSync(process.env.TESTHOST, ["render", bundle, "--out", rendered, "--component-state", stateFile,
                                      "--rate", "48000", "--block", "512", "--blocks", "300", "--offline", "1"],
               { env: h.env });
  const audio = readWav(rendered);
  const heard = toneEnd(audio.channels[2], audio.rate), stretched = 2 * marked.bpm / 120;
  assert.ok(Math.abs(heard - 2) < 0.1, `the tone lasts ${heard} s (stretched it would last ${stretched} s)`);

  for (const id of ["#bpmSync", "#smartLoop"])
    await ui.press(id);
  assert.ok(await ui.choose("#division", "0"));
  await ui.press("#stopAll");
  await untilLanesPlaying("0000");
});

test("\"Clear cache\" deletes only the WAVs the plug-in downloaded, after a confirmation that says how many and where",
     { timeout: 180000 }, async () => {
  const mine = path.join(h.home, "My Recordings");
  mkdirSync(mine);
  const take = path.join(mine, "vocal take.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "1", "-b", "16", take, "synth", "1", "sine", "500"]);
  const own = readFileSync(take);

  await ui.press("#settingsOpen");
  await ui.until(() => document.querySelector("#samplesFolder").value);
  await ui.typeInto("#samplesFolder", mine);
  assert.equal(await ui.eval(() => document.querySelector("#samplesFolder").value), mine);
  await ui.press("#samplesApply");
  await ui.until((f) => document.querySelector("#message[data-kind=ok]") &&
                        document.querySelector("#message").textContent.includes(f), "My Recordings");
  const downloaded = readdirSync(mine).filter((f) => /\.wav$/i.test(f) && f !== "vocal take.wav");
  assert.ok(downloaded.length >= 2, "the lanes' WAVs moved along: " + downloaded);

  await ui.press("#clearCache");
  await ui.until(() => !document.querySelector("#cacheConfirm").hidden);
  const ask = await ui.eval(() => document.querySelector("#cacheConfirmText").textContent);
  assert.ok(ask.startsWith(`Delete ${downloaded.length} WAVs (`) && ask.includes(mine) && /Your own files there stay/.test(ask), ask);
  // The samples folder's hidden record of which sound each WAV holds is no file of the person's.
  assert.equal(readdirSync(mine).filter((f) => !f.startsWith(".")).length, downloaded.length + 1,
               "the confirmation deleted something");
  await shot("cache-confirm");
  await ui.press("#cacheDelete");
  await ui.until((n) => document.querySelector("#message[data-kind=ok]") &&
                        document.querySelector("#message").textContent.includes(`Deleted ${n} downloaded WAVs`), downloaded.length)
    .catch(async (e) => {
      const seen = await ui.eval(() => ({ message: document.querySelector("#message").textContent,
                                          confirm: !document.querySelector("#cacheConfirm").hidden,
                                          pressed: window.__driverSeen && window.__driverSeen.target,
                                          down: window.__driverSeen && window.__driverSeen.down,
                                          clicked: window.__driverSeen && window.__driverSeen.clicked,
                                          calls: window.__driverSeen && window.__driverSeen.calls.clearLocalSamplesCache,
                                          answers: window.__driverSeen && window.__driverSeen.answers.clearLocalSamplesCache }));
      throw new Error("after Delete: " + JSON.stringify(seen), { cause: e });
    });
  assert.deepEqual(readdirSync(mine), ["vocal take.wav"]);
  assert.ok(readFileSync(take).equals(own), "the person's own WAV changed");
  await ui.press("#settingsClose");
});

test("the web view's browser process killed: the window says so and a new one shows the page as it was", { timeout: 180000 },
     async () => {
  const webViews = () => childrenOf(editor.editor.child.pid).filter((c) => c.cmdline.includes("deze_web_view_host"));
  // The editor's one web view process, once it has started (a loaded machine may still be
  // between its fork and its start).
  let before = webViews();
  for (let i = 0; i < 300 && before.length !== 1; ++i) {
    await new Promise((r) => setTimeout(r, 100));
    before = webViews();
  }
  assert.equal(before.length, 1, JSON.stringify(childrenOf(editor.editor.child.pid)));
  const browserLine = () => editor.editor.command("browser", (l) => (l.startsWith("browser ") ? l : null));
  assert.equal(await browserLine(), "browser restarts 0 notice 0");
  const shownBefore = await ui.eval(() => ({ lanes: [...document.querySelectorAll("#lanes .lane .title")].map((t) => t.textContent),
                                              stack: document.querySelector("#stackName").value }));
  keep(ui);

  process.kill(before[0].pid, "SIGKILL");
  let line = "";
  for (let i = 0; i < 300 && !/restarts 1/.test(line); ++i) {
    line = await browserLine();
    if (!/restarts 1/.test(line)) await new Promise((r) => setTimeout(r, 100));
  }
  assert.match(line, /^browser restarts 1 notice [01]$/);
  for (let i = 0; i < 300 && line !== "browser restarts 1 notice 0"; ++i) {
    line = await browserLine();
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(line, "browser restarts 1 notice 0", "the new page never connected");
  const after = webViews();
  assert.ok(after.length === 1 && after[0].pid !== before[0].pid, JSON.stringify(after));

  if (where === "webview") {
    // The new web view shows the page as it was: the lanes, the typed stack name.
    ui = webViewUi(driver, editor.editor, editor.root);
    await ui.until(() => window.dezePage && window.dezePage.state() && document.querySelector("#nativeStatus").dataset.native === "ok",
                   null, 60000);
    await ui.until((t) => [...document.querySelectorAll("#lanes .lane .title")].every((el, i) => el.textContent === t[i]),
                   shownBefore.lanes, 30000);
    const shownAfter = await ui.eval(() => ({ lanes: [...document.querySelectorAll("#lanes .lane .title")].map((t) => t.textContent),
                                               stack: document.querySelector("#stackName").value }));
    assert.deepEqual(shownAfter, shownBefore);
  }
  await shot("after-restart");
  // The page answers presses as before.
  await ui.press(laneControl(0, "play"));
  await untilLanesPlaying("1");
  await ui.press("#stopAll");
  await untilLanesPlaying("0000");
});

test("the natives this round never called are listed", { timeout: 30000 }, async () => {
  keep(ui);
  const registry = await ui.eval(() => window.__JUCE__.initialisationData.__juce__functions);
  const never = registry.filter((name) => !called.has(name)).sort();
  writeFileSync(path.join(artifacts, `loops-person-${where}-uncalled-natives.txt`), never.join("\n") + "\n");
  console.log(`natives this round never called in ${where} (${never.length} of ${registry.length}): ${never.join(", ")}`);
  for (const name of ["clearLocalSamplesCache", "setNativeBpmSyncEnabled", "setNativeSyncEnabled", "setNativeSmartLoopEnabled",
                      "playNativeAudition", "setNativeTrackSound", "clearNativeTrackSound", "loadLocalLoopStack", "setPluginSettings",
                      "savePluginInstanceState", "loadPluginInstanceState"])
    assert.ok(called.has(name), name + " was never called");
  assert.deepEqual([...new Set(problems)], []);
});
