// The page of "Deze Loops" in a real browser against a real editor: the editor runs in its
// own process (tools/editor_host) on a private X display with a generated catalog installed,
// sounds come from the local catalog service on 127.0.0.1, and Debian's chromium, headless,
// driven by playwright-core, uses the page as a person would. The tests run in order on one
// editor (the later ones build on the lanes the earlier ones loaded); each step leaves a
// screenshot "loops-page-<step>.png" in the test artifacts. The sounds' media host is a small
// HTTP server of the test on 127.0.0.1. Presses are a person's: pointer down, about
// 120 ms, up. The last step lists the natives this test never called
// ("loops-page-uncalled-natives.txt"; the use test calls the rest). Loading and failures in
// view, lanes moving up, the bar's and rows' layout, switches in a reopened project, the cache
// clear and a killed browser process are played in chromium and in the plug-in's own web view
// by loops.person.e2e.test.mjs.
//
//   LOOPS_EDITOR_HOST=<build>/tools/loops_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog LOOPS_UI_DIR=<src>/loops/ui TESTHOST=<build>/tools/testhost \
//   LOOPS_VST3_MODULE=<the bundle's .so> BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test loops.page.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { artifacts, cleanUp, loopsFullPushState, makeHome, openBrowser, press, readWav, requireEnvironment, rms,
         serveLoop, startEditor, startMediaHost } from "./loops-env.mjs";
import { noteNativeCalls } from "./page-drivers.mjs";
import { checkFailedSoundsNotice, reloadPending, startFailingMedia, startSlowAndLostMedia, useMediaHost } from "./reload-notice.mjs";

let h, editor, browser, page, media;
let ids = [];
const problems = [];
const called = new Set();

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "loops-page-" + step + ".png") });
}

const freshState = () => loopsFullPushState(page);

// The lanes' sound ids as a fresh full push shows them.
async function laneIds() {
  return (await freshState()).tracks.map((t) => (t.isLoaded ? t.soundId : ""));
}

async function waitForLanes(expected, timeout = 60000) {
  await page.waitForFunction((want) => {
    const s = window.dezePage.state();
    return s && want.every((id, i) => (id ? s.tracks[i].isLoaded && s.tracks[i].soundId === id : !s.tracks[i].isLoaded));
  }, expected, { timeout });
}

async function loadFromResults(soundId, lane) {
  await page.locator(`#results li[data-sound-id='${soundId}'] button[data-lane='${lane}']`).click();
}

function dial(lane, key) {
  return page.locator(`#lane${lane} .knob[data-key=${key}] .dial`);
}

async function knobValue(lane, key) {
  return Number(await page.locator(`#lane${lane} .knob[data-key=${key}]`).getAttribute("data-value"));
}

// Drags a knob up by `dy` pixels (down when negative), with Shift held when asked.
async function dragKnob(lane, key, dy, shift = false) {
  const box = await dial(lane, key).boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  if (shift)
    await page.keyboard.down("Shift");
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(x, y - (dy * i) / 5);
  await page.mouse.up();
  if (shift)
    await page.keyboard.up("Shift");
}

// Double-clicks a knob, types `text` and presses Enter: the knob's parameter reads the text.
async function typeIntoKnob(lane, key, text) {
  await dial(lane, key).dblclick();
  const entry = page.locator(`#lane${lane} .knob[data-key=${key}] input.kit-param-entry`);
  await entry.fill(text);
  await entry.press("Enter");
  await entry.waitFor({ state: "detached" });
}

async function hostValue(lane, key) {
  return (await freshState()).tracks[lane][key];
}

// Waits until the lanes' play flags read `want` (a prefix with `prefix`). On time-out the
// error says what the page knew: the flags it shows, the pushes it got, every message it
// showed meanwhile, and whether a fresh push asked for then shows them (a lost push).
async function untilLanesPlaying(want, { prefix = false, timeout = 30000 } = {}) {
  try {
    await page.waitForFunction(([w, p]) => {
      const f = document.body.dataset.lanesPlaying || "";
      return p ? f.startsWith(w) : f === w;
    }, [want, prefix], { timeout });
  } catch (e) {
    const before = await page.evaluate(() => ({ flags: document.body.dataset.lanesPlaying, pushes: window.dezePage.pushes,
                                                shown: window.__shownMessages || [] }));
    await page.evaluate(() => window.__JUCE__.backend.emitEvent("requestHostState", {}));
    await page.waitForTimeout(1000);
    const after = await page.evaluate(() => ({ flags: document.body.dataset.lanesPlaying, pushes: window.dezePage.pushes }));
    throw new Error(`lanes never read ${want}: ${JSON.stringify({ before, afterAskingAgain: after })}`, { cause: e });
  }
}

// An event connection to the editor's page bridge from outside the browser, as another page's
// would be; resolves once the bridge has answered it.
function openEventStream(root) {
  return new Promise((resolve, reject) => {
    const request = http.get(root + "__bridge__/events", (response) => {
      response.resume();
      resolve(request);
    });
    request.on("error", (e) => (request.destroyed ? null : reject(e)));
  });
}

// `holdEvents`: a promise until which the page's event connection (and so every push) waits;
// the page is then usable before the plug-in's first push, and openPage does not wait for it.
async function openPage(root, holdEvents = null) {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  if (holdEvents)
    await page.route("**/__bridge__/events", async (route) => { await holdEvents; await route.continue(); });
  page.on("pageerror", (e) => problems.push(e.message));
  await noteNativeCalls(page, called);
  // Every message the page shows is kept, so a failed wait can name the errors it missed.
  await page.addInitScript(() => {
    window.__shownMessages = [];
    document.addEventListener("DOMContentLoaded", () => {
      const line = document.getElementById("message");
      if (line)
        new MutationObserver(() => window.__shownMessages.push(line.dataset.kind + ": " + line.textContent))
          .observe(line, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(root + "index.html?v=e2e");
  if (!holdEvents)
    await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
}

before(async () => {
  requireEnvironment(assert);
  h = await makeHome();
  media = await startMediaHost(h);
  editor = await startEditor(h);
  browser = await openBrowser(h.home);
  await openPage(editor.root);
});

after(async () => {
  await cleanUp();
});

test("a person searches, loads a loop into lane 1 and starts it", { timeout: 240000 }, async () => {
  assert.match(await page.textContent("#nativeStatus"), /^[1-9][0-9]* loops in the catalog$/);

  // The catalog's first page shows by itself once the catalog is ready.
  await page.waitForSelector("#results li", { timeout: 60000 });
  ids = await page.locator("#results li").evaluateAll((rows) => rows.slice(0, 8).map((r) => r.dataset.soundId));
  assert.equal(ids.length, 8);
  ids.slice(0, 7).forEach((id, i) => serveLoop(h, id, 220 + 110 * i)); // the eighth is never served

  await loadFromResults(ids[0], 0);
  await waitForLanes([ids[0], "", "", ""]);
  await page.locator("#lanes .lane").first().locator("[data-act=play]").click();
  await untilLanesPlaying("1", { prefix: true });
  const state = await page.evaluate(() => window.dezePage.state());
  assert.equal(state.tracks[0].soundId, ids[0]);
  assert.equal(state.tracks[0].isPlaying, true);
  await page.screenshot({ path: path.join(artifacts, "loops-page-e2e.png") });
});

test("a slow earlier search never replaces the rows of a later one", { timeout: 60000 }, async () => {
  // The catalog answers the first search last: the page shows the second's rows and keeps them.
  await page.evaluate(() => {
    const juce = window.__JUCE__, original = juce.getNativeFunction;
    window.__restoreSearch = () => { juce.getNativeFunction = original; };
    juce.getNativeFunction = (name) => name !== "searchCatalog" ? original.call(juce, name) : async (request) => {
      const slow = request.query === "slow first";
      if (slow) {
        await new Promise((resolve) => setTimeout(resolve, 1500));
        setTimeout(() => { window.__slowAnswered = true; }, 0); // after the page has taken the reply
      }
      return { success: true, total: 1, totalPages: 1,
               sounds: [{ id: slow ? "990001" : "990002", title: slow ? "Earlier" : "Later", category: "loop" }] };
    };
  });
  try {
    await page.fill("#query", "slow first");
    await page.press("#query", "Enter");
    await page.fill("#query", "fast second");
    await page.press("#query", "Enter");
    await page.waitForSelector("#results li[data-sound-id='990002']");
    await page.waitForFunction(() => window.__slowAnswered === true, null, { timeout: 30000 });
    assert.deepEqual(await page.locator("#results li").evaluateAll((rows) => rows.map((r) => r.dataset.soundId)), ["990002"]);
  } finally {
    await page.evaluate(() => window.__restoreSearch());
    await page.fill("#query", "");
    await page.press("#query", "Enter");
    await page.waitForFunction(() => !document.querySelector("#results li[data-sound-id='990002']"), null, { timeout: 30000 });
  }
});

test("a page whose event connection drops is shown the lanes' play flags once it is back", { timeout: 120000 },
     async () => {
  // The page's connection is held back when it reconnects (as the browser holds one back while
  // its six connections to the host are busy) after newer connections evict it (as a reloaded
  // page's would): the stop click's push goes out while the page has no connection.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/__bridge__/events", async (route) => { await held; await route.continue(); });
  const streams = await Promise.all([0, 1, 2, 3].map(() => openEventStream(editor.root)));
  await page.locator("#lanes .lane").first().locator("[data-act=stop]").click();
  await page.waitForTimeout(1000);
  assert.equal(await page.evaluate(() => document.body.dataset.lanesPlaying), "1000", "the stop's push reached the page");
  release();
  await untilLanesPlaying("0000", { timeout: 20000 });
  await page.unroute("**/__bridge__/events");
  streams.forEach((s) => s.destroy());

  await page.locator("#lanes .lane").first().locator("[data-act=play]").click();
  await untilLanesPlaying("1", { prefix: true });
});

test("at 1180x800 all four lanes show without scrolling and no row's buttons lie under the scrollbar",
     { timeout: 60000 }, async () => {
  const m = await page.evaluate(() => {
    const list = document.querySelector("#results");
    const box = list.getBoundingClientRect();
    return {
      lanes: [...document.querySelectorAll("#lanes .lane")].map((l) => l.getBoundingClientRect().bottom),
      lanesOverflow: document.querySelector("#lanes").scrollHeight - document.querySelector("#lanes").clientHeight,
      height: window.innerHeight, width: window.innerWidth,
      pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
      listScrolls: list.scrollHeight > list.clientHeight,
      listInnerRight: box.left + list.clientLeft + list.clientWidth,
      buttonRights: [...list.querySelectorAll("button")].map((b) => b.getBoundingClientRect().right),
      background: getComputedStyle(document.documentElement).backgroundColor,
    };
  });
  assert.equal(m.lanes.length, 4);
  m.lanes.forEach((bottom, i) => assert.ok(bottom <= m.height, `lane ${i + 1} ends at ${bottom} of ${m.height}`));
  assert.ok(m.lanesOverflow <= 0, "the lanes column scrolls by " + m.lanesOverflow);
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.ok(m.listScrolls, "the result list should be long enough to scroll");
  m.buttonRights.forEach((right) => assert.ok(right <= m.listInnerRight + 0.5, `a button ends at ${right}, the list's scrollbar at ${m.listInnerRight}`));
  assert.equal(m.background, "rgb(9, 10, 15)");
  await shot("layout-1180x800");
});

test("each lane's controls act on that lane alone", { timeout: 120000 }, async () => {
  await loadFromResults(ids[1], 3);
  await waitForLanes([ids[0], "", "", ids[1]]);
  await page.click("#playAll");
  await untilLanesPlaying("1001");

  // Lane 1's gain all the way down: lane 1 goes silent, lane 4 keeps its gain.
  await dragKnob(0, "volume", -400);
  assert.equal(await knobValue(0, "volume"), 0);
  assert.equal(await hostValue(0, "volume"), 0);
  assert.ok(Math.abs((await hostValue(3, "volume")) - 0.85) < 1e-6);

  // Lane 4's drive up: lane 1 keeps none.
  await dragKnob(3, "driveAmt", 100);
  assert.ok((await hostValue(3, "driveAmt")) > 0.3);
  assert.equal(await hostValue(0, "driveAmt"), 0);

  // Stopping and starting pushes the whole state: lane 1's knob stays where it was put.
  await page.click("#stopAll");
  await untilLanesPlaying("0000");
  await page.click("#playAll");
  await untilLanesPlaying("1001");
  assert.equal(await knobValue(0, "volume"), 0);
  assert.ok(Math.abs((await knobValue(3, "volume")) - 0.85) < 1e-6);
  await shot("lanes-own-controls");
  await page.click("#stopAll");
});

test("pitch moves in whole semitones by drag and keys, in tenths with Shift, reads in semitones, and takes a typed value",
     { timeout: 60000 }, async () => {
  const text = (lane, key, want) => page.waitForFunction(([sel, t]) => {
    const out = document.querySelector(sel);
    return out && out.textContent === t;
  }, [`#lane${lane} .knob[data-key=${key}] output`, want], { timeout: 15000 });

  // About 200 px span the 24 semitones: a 40 px drag moves five whole ones.
  await dragKnob(0, "pitch", 40);
  const coarse = await knobValue(0, "pitch");
  assert.ok(Number.isInteger(coarse) && coarse >= 4 && coarse <= 6, "40 px moved pitch to " + coarse);
  assert.ok(Math.abs((await hostValue(0, "pitch")) - coarse) < 1e-4);
  await text(0, "pitch", "+" + coarse + " st");

  // Keys step a semitone; with Shift a tenth, which the value text shows.
  await dial(0, "pitch").focus();
  await page.keyboard.press("ArrowUp");
  assert.equal(await knobValue(0, "pitch"), coarse + 1);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await knobValue(0, "pitch"), coarse - 1);
  await page.keyboard.press("Shift+ArrowUp");
  const tenth = await knobValue(0, "pitch");
  assert.ok(Math.abs(tenth - (coarse - 0.9)) < 1e-6, "Shift+ArrowUp moved pitch to " + tenth);
  await text(0, "pitch", "+" + tenth.toFixed(1) + " st");
  assert.ok(Math.abs((await hostValue(0, "pitch")) - tenth) < 1e-4);

  // Lane gain reads in decibels, as the master's output does (lane 1's is all the way down).
  await text(3, "volume", "-1.4 dB");
  await text(0, "volume", "-inf dB");
  await page.waitForFunction(() => /dB$/.test(document.querySelector("#master .knob[data-key=gain] output").textContent),
                             null, { timeout: 15000 });

  await dragKnob(0, "pitch", 20, true);
  const fine = await knobValue(0, "pitch");
  assert.ok(fine > tenth && fine < tenth + 1, "Shift-drag moved pitch to " + fine);
  await shot("pitch-fine");

  await typeIntoKnob(0, "pitch", "0 st");
  assert.equal(await knobValue(0, "pitch"), 0);
  assert.equal(await hostValue(0, "pitch"), 0);
});

test("a loaded lane is kept in the host's project: a fresh instance plays it from the first beat and the page shows it",
     { timeout: 240000 }, async () => {
  // Lane 1 alone, at its default gain (typed in the parameter's words); the view has a search text.
  await typeIntoKnob(0, "volume", "-1.41 dB");
  await page.locator("#lanes .lane").nth(3).locator("[data-act=clear]").click();
  await waitForLanes([ids[0], "", "", ""]);
  await page.fill("#query", "loop");
  await page.click("#searchForm button[type=submit]");

  // The page saved its picture of the instance, with the lane's WAV file once it arrived.
  await page.waitForFunction((id) => {
    const text = window.dezePage.saved();
    const s = text ? JSON.parse(text) : null;
    return s && s.arrangerTracks[0].id === id && s.arrangerTracks[0].localWavPath && !s.arrangerTracks[3].id &&
           s.view.query === "loop" && Math.abs(s.arrangerTracks[0].volume - 0.85) < 1e-6;
  }, ids[0], { timeout: 60000 });
  await page.evaluate(() => window.dezePage.flushSave());
  const saved = JSON.parse(await page.evaluate(() => window.dezePage.native("loadPluginInstanceState")));
  const lane = saved.arrangerTracks[0];
  assert.equal(lane.id, ids[0]);
  assert.ok(lane.audioUrl.endsWith("/" + ids[0] + ".mp3"), lane.audioUrl);
  assert.equal(readWav(lane.localWavPath).bits, 24);

  // The host saves the project; the bundle restores it into a fresh instance and bounces it.
  const stateFile = path.join(artifacts, "loops-page-project-state.bin");
  assert.match(await editor.editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  const rendered = path.join(artifacts, "loops-page-restored-render.wav");
  const bundle = path.resolve(process.env.LOOPS_VST3_MODULE, "..", "..", "..");
  // A bounce: an offline render waits for the restored lane, which a live host hears once it has
  // loaded on its worker.
  execFileSync(process.env.TESTHOST, ["render", bundle, "--out", rendered, "--component-state", stateFile,
                                      "--rate", "48000", "--block", "512", "--blocks", "94", "--offline", "1"]);
  const audio = readWav(rendered);
  assert.equal(audio.channels.length, 10);
  const beat = 24000; // one beat at the test host's 120 BPM
  for (const [name, c] of [["mix", 0], ["lane 1 bus", 2]]) {
    assert.ok(rms(audio.channels[c], 0, 480) > 0.02, name + " is silent in the first 10 ms");
    assert.ok(rms(audio.channels[c], 0, beat) > 0.05, name + " is silent in the first beat");
  }
  for (const c of [4, 6, 8])
    assert.equal(rms(audio.channels[c], 0, beat), 0, "bus of channel " + c + " should be silent");

  // The project reopened with its editor: the page shows the lane and its view.
  const reopened = await startEditor(h, ["--state", stateFile]);
  const second = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  await second.goto(reopened.root + "index.html?v=e2e");
  await second.waitForFunction((id) => {
    const s = window.dezePage && window.dezePage.state();
    return s && s.tracks[0].isLoaded && s.tracks[0].soundId === id;
  }, ids[0], { timeout: 60000 });
  assert.notEqual(await second.textContent("#lanes .lane .title"), "empty");
  // The view comes from the saved page state, read by its own call beside the lanes' push.
  await second.waitForFunction(() => document.querySelector("#query").value === "loop", null, { timeout: 60000 });
  const shown = JSON.parse(await second.evaluate(() => window.dezePage.native("loadPluginInstanceState")));
  assert.equal(shown.arrangerTracks[0].id, ids[0]);
  assert.equal(shown.arrangerTracks[0].localWavPath, lane.localWavPath);
  assert.equal(shown.view.query, "loop");
  await second.screenshot({ path: path.join(artifacts, "loops-page-project-reopened.png") });
  await second.close();
  await reopened.editor.stop();
});

test("a lane that \"Try again\" brings back shows its loop, with no load of the page's own to announce it",
     { timeout: 240000 }, async () => {
  // A home of its own: the project's media host has no "lost.wav" until the test puts it there.
  const own = await makeHome({ catalog: false });
  const lostMedia = await startSlowAndLostMedia(own.home);
  useMediaHost(own.home, lostMedia.url);
  const stateFile = path.join(own.home, "lost-project-state.bin");
  const text = JSON.stringify({ arrangerTracks: [{ id: "900002", title: "Lost Loop", audioUrl: lostMedia.lostUrl, volume: 0.85 }] });
  writeFileSync(stateFile, Buffer.concat([Buffer.from([1, 0, 0, 0]), Buffer.from(text, "utf8"), Buffer.from([0])]));
  const reopened = await startEditor(own, ["--state", stateFile]);
  const lost = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  lost.on("pageerror", (e) => problems.push(e.message));
  await lost.goto(reopened.root + "index.html?v=e2e");
  // The page's own load of the saved lane has failed too: only the plug-in's reload is left.
  await lost.locator("#reloadNotice").waitFor({ state: "visible", timeout: 60000 });
  const lane = "#lanes > .lane[data-index='0']";
  await lost.waitForFunction((s) => document.querySelector(s + " .note").dataset.kind === "error", lane, { timeout: 60000 });

  lostMedia.bringBackLost();
  await press(lost, lost.locator("#reloadRetry"));
  // The lane is loaded without a play flag or the tempo changing: nothing else pushes it.
  await lost.waitForFunction((s) => {
    const t = window.dezePage.state().tracks[0];
    const node = document.querySelector(s);
    return t.isLoaded && t.soundId === "900002" && node.querySelector(".title").textContent === "Lost Loop" &&
           node.querySelector(".note").hidden;
  }, lane, { timeout: 60000 });
  assert.equal(await reloadPending(lost, 0), false);
  await lost.locator("#reloadNotice").waitFor({ state: "hidden", timeout: 30000 });
  await lost.screenshot({ path: path.join(artifacts, "loops-page-retry-back.png") });
  await lost.close();
  await reopened.editor.stop();
  await lostMedia.service.stop();
});

test("a reopened project whose two and four loops fail: the notice reads whole and covers no control",
     { timeout: 240000 }, async () => {
  const own = await makeHome({ catalog: false });
  const media = await startFailingMedia(own.home);
  useMediaHost(own.home, media.url);
  const titles = ["Lush Pluck 20 C", "Dusty Vinyl Crackle Long Tail", "Glass Bell 7 F#", "Warm Tape Pad 12"];
  const stateFile = path.join(own.home, "failed-project-state.bin");
  await checkFailedSoundsNotice(async (count) => {
    const text = JSON.stringify({ arrangerTracks: titles.slice(0, count).map((title, i) => ({
      id: String(910000 + i), title, audioUrl: media.addresses[i], volume: 0.85 })) });
    writeFileSync(stateFile, Buffer.concat([Buffer.from([1, 0, 0, 0]), Buffer.from(text, "utf8"), Buffer.from([0])]));
    const reopened = await startEditor(own, ["--state", stateFile]);
    const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    p.on("pageerror", (e) => problems.push(e.message));
    p.on("close", () => reopened.editor.stop());
    await p.goto(reopened.root + "index.html?v=e2e");
    return p;
  }, { counts: [2, 4], titles,
       shot: (p, name) => p.screenshot({ path: path.join(artifacts, "loops-page-" + name + ".png") }) });
  await media.service.stop();
});

test("a stack with empty lanes leaves those lanes empty", { timeout: 180000 }, async () => {
  await loadFromResults(ids[2], 2);
  await waitForLanes([ids[0], "", ids[2], ""]);
  await page.fill("#stackName", "Gaps");
  await page.click("#stackForm button[type=submit]");
  await page.waitForSelector("#stacks li[data-file-name='Gaps.vbloops']");

  for (let lane = 0; lane < 4; ++lane)
    await loadFromResults(ids[3 + lane], lane);
  await waitForLanes([ids[3], ids[4], ids[5], ids[6]]);

  await page.click("#stacks li[data-file-name='Gaps.vbloops'] button:text('Load')");
  await waitForLanes([ids[0], "", ids[2], ""]);
  await page.waitForTimeout(500);
  assert.deepEqual(await laneIds(), [ids[0], "", ids[2], ""]);
  await shot("stack-with-gaps");
});

test("a stack saved in one opening of the editor loads in the next with the byte cache emptied",
     { timeout: 180000 }, async () => {
  const stack = await page.evaluate(() => window.dezePage.native("loadLocalLoopStack", { fileName: "Gaps.vbloops" }));
  const lanes = stack.preset.arrangerTracks;
  assert.ok(lanes[0].audioUrl && lanes[2].audioUrl, "the stack keeps the lanes' addresses");

  // A new opening: the module's byte cache emptied, and the WAV files gone from the samples folder.
  const root = await editor.reopen();
  await page.close();
  for (const r of lanes)
    if (r.localWavPath)
      rmSync(r.localWavPath, { force: true });
  assert.ok(!existsSync(lanes[0].localWavPath));
  // "Clear all" pressed before the plug-in's first push (held back here, as a loaded machine
  // may send it late): the lanes of the page's saved state, which the plug-in no longer holds
  // then, stay empty; the page restores only lanes the person has not touched.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await openPage(root, held);
  await page.waitForFunction(() => window.dezePage && window.dezePage.saved() && window.dezePage.pushes === 0);
  await page.evaluate(() => {
    const juce = window.__JUCE__, get = juce.getNativeFunction.bind(juce);
    window.__laneCalls = [];
    juce.getNativeFunction = (name) => {
      const fn = get(name);
      if (name === "setNativeTrackSound") window.__laneCalls.push(name);
      return name !== "clearAllTracks" ? fn : (...args) => fn(...args).then((reply) => {
        window.__laneCalls.push(name);
        return reply;
      });
    };
  });
  await page.click("#clearAll");
  await page.waitForFunction(() => window.__laneCalls.includes("clearAllTracks"), null, { timeout: 30000 });
  release();
  await waitForLanes(["", "", "", ""]);
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => window.__laneCalls), ["clearAllTracks"]);
  await page.unroute("**/__bridge__/events");

  await page.waitForSelector("#stacks li[data-file-name='Gaps.vbloops']");
  await page.click("#stacks li[data-file-name='Gaps.vbloops'] button:text('Load')");
  await waitForLanes([ids[0], "", ids[2], ""]);
  assert.ok(!(await page.locator("#message[data-kind=error]").isVisible()));
  await shot("stack-next-opening");
});

test("failures are shown as errors, clear again and move nothing; a streamed lane drags out as its WAV",
     { timeout: 180000 }, async () => {
  // A preview whose sound the media host does not have.
  const before = await page.evaluate(() => [...document.querySelectorAll("#lanes .lane, #results")].map((e) => e.getBoundingClientRect().top));
  await page.locator(`#results li[data-sound-id='${ids[7]}'] button.preview`).click();
  await page.waitForSelector("#message[data-kind=error]:not([hidden])", { timeout: 60000 });
  assert.match(await page.textContent("#message"), /Could not preview .*answered HTTP 404/);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#message")).color), "rgb(255, 213, 213)");
  const during = await page.evaluate(() => [...document.querySelectorAll("#lanes .lane, #results")].map((e) => e.getBoundingClientRect().top));
  assert.deepEqual(during, before);
  await shot("error-message");
  await press(page, page.locator("#message .close"));
  await page.waitForSelector("#message", { state: "hidden", timeout: 5000 });

  // Lane 2 gets a streamed loop and is dragged at its default settings: the page fetches
  // the 24-bit WAV first, and the drag answers without an error.
  await loadFromResults(ids[1], 1);
  await waitForLanes([ids[0], ids[1], ids[2], ""]);
  const drag = page.locator("#lanes .lane").nth(1).locator("[data-act=drag]");
  for (let attempt = 0; attempt < 3; ++attempt) {
    await drag.dispatchEvent("pointerdown");
    const answered = await page.waitForFunction(() => window.dezePage.lastDrag, null, { timeout: 30000 }).catch(() => null);
    if (answered)
      break;
  }
  const reply = await page.evaluate(() => window.dezePage.lastDrag);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.ok(!(await page.locator("#message[data-kind=error]").isVisible()));
  await shot("lane-drag");
});

test("the page says so when the plug-in is gone", { timeout: 60000 }, async () => {
  editor.editor.child.kill("SIGKILL");
  await page.waitForSelector("#connectionLost:not([hidden])", { timeout: 20000 });
  await shot("connection-lost");
  assert.deepEqual(problems, []);

  // What this test's use of the page never called (the use test covers the rest).
  const registry = await page.evaluate(() => window.__JUCE__.initialisationData.__juce__functions);
  const never = registry.filter((name) => !called.has(name)).sort();
  writeFileSync(path.join(artifacts, "loops-page-uncalled-natives.txt"), never.join("\n") + "\n");
  console.log("natives this test never called (" + never.length + " of " + registry.length + "): " + never.join(", "));
  for (const name of ["playNativeAudition", "setNativeTrackSound", "clearNativeTrackSound", "loadLocalLoopStack"])
    assert.ok(called.has(name), name + " was never called");
});

test("a first catalog download shows its progress and the results arrive by themselves", { timeout: 420000 }, async () => {
  // A home with no catalog: the editor fetches one from the service, slowly, and the service
  // holds the archive after its first 8 KiB for 45 s (the download gives up only after 60 s
  // without progress), so the page is up while the download is still under way however long
  // a loaded machine takes to open it.
  const fresh = await makeHome({ catalog: false,
                                 serviceArgs: ["--rate", "300000", "--stall-after", "8192", "--stall-ms", "45000"] });
  const second = await startEditor(fresh);
  const p = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  const seen = [];
  await p.exposeFunction("noteStatus", (text) => seen.push(text));
  await p.goto(second.root + "index.html?v=e2e");
  await p.evaluate(() => new MutationObserver(() => window.noteStatus(document.querySelector("#catalogText").textContent))
    .observe(document.querySelector("#catalogStatus"), { subtree: true, childList: true, characterData: true }));
  // Beside a stress of every core, opening, downloading, installing and indexing the catalog
  // once took minutes; a failure names every status the page showed on the way.
  try {
    await p.waitForSelector("#results li", { timeout: 360000 });
  } catch (e) {
    throw new Error("no results after the download; the page showed: " + JSON.stringify(seen) + "; " + e.message);
  }
  assert.ok(seen.some((t) => /%/.test(t)), "no progress was shown: " + JSON.stringify(seen.slice(0, 10)));
  assert.match(await p.textContent("#nativeStatus"), /^[1-9][0-9]* loops in the catalog$/);
  await p.screenshot({ path: path.join(artifacts, "loops-page-catalog-downloaded.png") });
  await p.close();
});
