// The page of "Deze Loops" in headless chromium, against a stand-in of the plug-in's side
// that pushes the events a playing host sends: while the pushed values stay the same the
// page writes nothing to its document, many pushes between two frames are drawn once with
// the newest values, and a value that changes is shown.
//
//   node --test loops.quiet.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageFolder = path.join(here, "../../../loops/ui");
const kitFolder = path.join(here, "../../../suite/ui");
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const origin = "http://loops.page.test/";

let browser, page, home;

// The plug-in's side: natives answer as a plug-in with nothing saved does, the rest with an
// empty success; the test sends events with window.push(eventId, payload), as the bridge
// delivers the plug-in's pushes.
function fakePlugin() {
  const listeners = new Map();
  const replies = { loadPluginInstanceState: "", savePluginInstanceState: true, listLocalLoopStacks: [] };
  const empty = { ok: true, success: true, items: [], sounds: [], results: [], params: [], settings: [] };
  window.__JUCE__ = {
    eventsConnected: Promise.resolve(true),
    getNativeFunction: (name) => () => Promise.resolve(name in replies ? replies[name] : empty),
    backend: {
      addEventListener(id, fn) {
        if (!listeners.has(id)) listeners.set(id, []);
        listeners.get(id).push(fn);
      },
      emitEvent() {},
    },
  };
  window.push = (id, payload) => (listeners.get(id) || []).forEach((fn) => fn(JSON.parse(JSON.stringify(payload))));
}

function lane(i, overrides = {}) {
  return { index: i, isLoaded: true, isPlaying: true, isQueued: false, soundId: "s" + i, title: "Loop " + i,
           bpm: 120, volume: 0.85, pan: 0, pitch: 0, progress: 0.25, peakL: 0.5, peakR: 0.4,
           loopStartBeats: 0, loopLengthBeats: 0, speedMultiplier: 1, outputBusMode: 0, ...overrides };
}

// A host playing at 120 BPM with four lanes loaded and playing.
const fullState = {
  bpm: 120, isPlaying: true, hostName: "Test host", syncEnabled: true, bpmSyncEnabled: true,
  smartLoopEnabled: true, quantizeDivision: 0, luftsMode: "off", masterGain: 1, masterGlue: 0,
  masterDjFilter: 0, masterWidth: 1, masterReverbMix: 0, masterReverbMode: 0, globalPitchSemitones: 0,
  masterPeakL: 0.5, masterPeakR: 0.5, masterMomentaryLufs: -14, auditionProgress: 0, instanceSeed: 7,
  tracks: [0, 1, 2, 3].map((i) => lane(i)),
};

function tick(progress, peak = 0.5) {
  return { bpm: 120, isPlaying: true, audPlaying: false, audProg: 0, audTime: 0, mPkL: peak, mPkR: peak, lufs: -14,
           p: [progress, progress, progress, progress], pkL: [peak, peak, peak, peak], pkR: [peak, peak, peak, peak],
           q: [false, false, false, false] };
}

// Counts the document's mutations while `pushes` run, one push per animation frame, and
// two frames more for a late draw.
async function mutationsDuring(pushes) {
  return page.evaluate(async (list) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const records = [];
    const observer = new MutationObserver((r) => records.push(...r));
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    for (const [id, payload] of list) {
      window.push(id, payload);
      await frame();
    }
    await frame();
    await frame();
    records.push(...observer.takeRecords());
    observer.disconnect();
    return records.map((r) => r.type + " " + (r.target.id || r.target.className || r.target.nodeName) +
                              (r.attributeName ? " " + r.attributeName : ""));
  }, pushes);
}

const lanePositions = () =>
  page.evaluate(() => Array.from(document.querySelectorAll("#lanes .lane .pos")).map((p) => p.style.left));

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), "loops-quiet-e2e-"));
  browser = await chromium.launch({
    executablePath: chromiumPath, headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-proxy-server"],
    env: { ...process.env, HOME: home },
  });
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  // The page's folder at the origin, the suite's kit under "kit/", as the plug-in serves them.
  await page.route(origin + "**", (route) => {
    const file = new URL(route.request().url()).pathname.slice(1) || "index.html";
    const full = file.startsWith("kit/") ? path.join(kitFolder, file.slice(4)) : path.join(pageFolder, file);
    const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html";
    try {
      route.fulfill({ status: 200, contentType: type, body: readFileSync(full) });
    } catch {
      route.fulfill({ status: 404, body: "" });
    }
  });
  await page.addInitScript(fakePlugin);
  await page.goto(origin + "index.html");
  await page.waitForFunction(() => window.dezePage && document.querySelectorAll("#lanes .lane").length === 4);
  await page.evaluate((s) => window.push("hostStateChange", s), fullState);
  await page.waitForFunction(() => window.dezePage.state() !== null);
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

test("pushes that repeat the values shown write nothing to the page", async () => {
  // The first tick may still set what the full push left (positions, meters) ...
  await mutationsDuring([["hostRealtimeTick", tick(0.25)]]);
  // ... after which twenty ticks and a full push of the same values write nothing.
  const same = Array.from({ length: 20 }, () => ["hostRealtimeTick", tick(0.25)]);
  same.push(["hostStateChange", fullState]);
  assert.deepEqual(await mutationsDuring(same), []);
  assert.deepEqual(await lanePositions(), ["25%", "25%", "25%", "25%"]);
});

test("values that change are shown, the newest of those pushed before a frame", async () => {
  // Several ticks within one frame: the page draws the newest.
  await page.evaluate((ticks) => ticks.forEach((k) => window.push("hostRealtimeTick", k)),
                      [tick(0.3), tick(0.4), tick(0.5, 0.9)]);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.deepEqual(await lanePositions(), ["50%", "50%", "50%", "50%"]);
  assert.equal(await page.locator("#masterMeter").evaluate((m) => m.style.width), "90%");

  // A changed tempo and a lane that stops reach the page; its text changes once.
  const changed = await mutationsDuring([
    ["hostStateChange", { ...fullState, bpm: 98.5, tracks: [lane(0, { isPlaying: false }), lane(1), lane(2), lane(3)] }],
  ]);
  assert.ok(changed.length > 0);
  assert.equal(await page.locator("#hostBpm").textContent(), "98.50");
  assert.equal(await page.locator("#lanes .lane").first().evaluate((n) => n.classList.contains("playing")), false);
  assert.equal(await page.evaluate(() => document.body.dataset.lanesPlaying), "0111");

  // A full push after a tick that waits for its frame: the older tick is not drawn over it.
  await page.evaluate((args) => {
    window.push("hostRealtimeTick", args[0]);
    window.push("hostStateChange", args[1]);
  }, [tick(0.9), { ...fullState, tracks: [0, 1, 2, 3].map((i) => lane(i, { progress: 0.1 })) }]);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.deepEqual(await lanePositions(), ["10%", "10%", "10%", "10%"]);
});
