// The drum page shows what the engine holds, and every control of it stands in the window at
// each zoom it offers, in headless chromium and in the plug-in's own web view, against a real
// editor (tools/drums_editor_host) with the host stopped:
// - the bar keys, "Host sync" and a step pressed while nothing plays show the engine's value
//   (its pushes and its kit), also once other keys have redrawn the page;
// - a list picked from with the keyboard (a press, Down, Return) leaves the next pad press to
//   land, in the web view with X pointer and key events;
// - at 885x600, 1180x800, 1475x1000 and 1770x1200, on every panel and in every drawer, each
//   control lies in the window and is what a press at its centre reaches, the knobs grow with
//   the window, and each knob's name is read whole and unlike its group's others; the web
//   view's window takes each size and a press on a bar key there reaches the engine.
// Screenshots "drums-view-<step>.png" go to the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a -s "-screen 0 1900x1300x24" node --test <this file>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { artifacts, cleanUp, startDrumsPage } from "./drums-env.mjs";
import { knobNameProblems, unreachableControls } from "./page-layout.mjs";
import { windowAt, xPointer } from "./x-pointer.mjs";

const SIZES = [[885, 600], [1180, 800], [1475, 1000], [1770, 1200]];
let d, page;

const native = (name, ...args) => page.evaluate(([n, a]) => window.__JUCE__.getNativeFunction(n)(...a), [name, args]);
const kit = () => native("getEngineKitSnapshot");
const pushed = () => page.evaluate(() => window.dezeKitDeck.state().push);

async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < end, "timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A press as a person makes it: down, about 120 ms, up.
async function press(locator) {
  const box = await locator.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
}

before(async () => {
  d = await startDrumsPage({ name: "drums-view", catalog: ["--sounds", "3000", "--drum-roles"], packCount: 40 });
  page = d.page;
});

after(async () => {
  await cleanUp();
});

test("bar keys, host sync and steps pressed while stopped show the engine's values", { timeout: 180000 }, async () => {
  const barKey = (n) => page.locator("#transportStrip .segments .key").nth(n - 1);
  const lit = async () => Promise.all([1, 2, 3, 4].map(async (n) => (await barKey(n).getAttribute("data-on")) === "true"));
  await until(async () => (await pushed()) && (await pushed()).hostIsPlaying === false, "a push of the stopped host");

  // Bar 3: the engine takes it, the key stays lit after the page's own copy has settled, and
  // "All lanes" offers bar 3.
  await press(barKey(2));
  await until(async () => (await kit()).patternBars === 2, "the engine at 2 bars");
  await press(barKey(3));
  await until(async () => (await kit()).patternBars === 3, "the engine at 3 bars");
  await until(async () => (await pushed()).patternBars === 3, "a push of 3 bars while stopped");
  await page.waitForTimeout(700);
  assert.deepEqual(await lit(), [false, false, true, false]);
  await press(page.locator(".ktab[data-tab=pattern]"));
  assert.equal(await page.locator(".pt-bars .key[data-bar='2']").isDisabled(), false, "bar 3 is offered");
  assert.equal(await page.locator(".pt-bars .key[data-bar='3']").isDisabled(), true, "bar 4 is not");
  await d.shot("bars");

  // Host sync off, then two bar keys: the sync key shows the engine's value throughout.
  const sync = page.locator("#transportStrip .key.toggle", { hasText: "Host sync" });
  const syncOn = (await pushed()).syncToHost;
  await press(sync);
  await until(async () => (await pushed()).syncToHost === !syncOn, "a push of host sync switched");
  for (const n of [1, 4]) {
    await press(barKey(n));
    await until(async () => (await kit()).patternBars === n, "the engine at " + n + " bars");
  }
  await page.waitForTimeout(700);
  assert.equal(await sync.getAttribute("data-on"), String(!syncOn), "the sync key shows the engine's value");
  assert.deepEqual(await lit(), [false, false, false, true]);

  // A step of the grid: on and off, each as the engine holds it.
  const cell = page.locator("#bars .step[data-step='5']");
  const engineStep = async () => ((await kit()).lanes[0].steps || []).some((s) => s.i === 5 && s.a);
  for (const on of [true, false]) {
    await press(cell);
    await until(async () => (await engineStep()) === on, "the engine's step 6 " + (on ? "on" : "off"));
    await page.waitForTimeout(300);
    assert.equal(await cell.getAttribute("data-active"), String(on));
  }
  assert.deepEqual(d.problems, []);
});

test("each zoom shows every control within the window, knobs grown with it and named whole",
     { timeout: 300000 }, async () => {
  const dial = () => page.evaluate(() => document.querySelector(".kpanel .knob .dial").getBoundingClientRect().width);
  let dialAt1180 = 0;
  const views = [
    ["lane", ".ktab[data-tab=lane]"], ["step", ".ktab[data-tab=step]"], ["pattern", ".ktab[data-tab=pattern]"],
    ["master", ".ktab[data-tab=master]"], ["sounds", "#soundBrowser .sb-tab", "#soundBrowser"],
    ["kits", ".kd-tab[data-panel=kits]", "#kitDrawer"], ["setup", ".kd-tab[data-panel=setup]", "#kitDrawer"],
  ];
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    for (const [name, opener, drawer] of views) {
      await press(page.locator(opener));
      await page.waitForTimeout(250);
      // An open drawer lies over the page: its own controls are the ones in reach.
      assert.deepEqual(await unreachableControls(page, drawer), [], name + " at " + width + "x" + height);
      assert.deepEqual(await knobNameProblems(page), [], name + " at " + width + "x" + height);
      await d.shot(width + "-" + name);
      // The drawers close again; a tab stays chosen.
      if (drawer) await press(page.locator(opener));
    }
    await press(page.locator(".ktab[data-tab=lane]"));
    const now = await dial();
    if (width === 1180) dialAt1180 = now;
    if (dialAt1180) assert.ok(Math.abs(now / dialAt1180 - width / 1180) < 0.08, "a knob at " + width + " is " + now + " px");
  }
  await page.setViewportSize({ width: 1180, height: 800 });
  assert.deepEqual(d.problems, []);
});

test("in the plug-in's own window: each zoom's size, a bar key pressed there, and a keyboard pick that leaves the next pad press",
     { timeout: 600000 }, async () => {
  // The editor's window at each zoom, found on the screen by its size; a bar key pressed
  // there with the X pointer reaches the engine. Positions come from the same page laid out
  // at that size in chromium.
  const centreIn = async (at, locator) => {
    const b = await locator.boundingBox();
    return [Math.round(at.x + b.x + b.width / 2), Math.round(at.y + b.y + b.height / 2)];
  };
  const xPress = ([x, y]) => xPointer([["move", x, y], ["wait", 200], ["down"], ["wait", 120], ["up"], ["wait", 300]]);
  let at = null;
  for (const [width, height] of [...SIZES, [1180, 800]]) {
    await page.setViewportSize({ width, height });
    assert.equal(await native("setWindowSize", { width }), true);
    at = await until(async () => windowAt(width, height), "the editor's window at " + width + "x" + height, 120000);
    await page.waitForTimeout(1500);
    const bars = (await kit()).patternBars === 2 ? 1 : 2;
    xPress(await centreIn(at, page.locator("#transportStrip .segments .key").nth(bars - 1)));
    await until(async () => (await kit()).patternBars === bars, "a bar key pressed in the web view at " + width, 30000);
    execFileSync("sh", ["-c", `xwd -root -silent | convert xwd:- "${path.join(artifacts, "drums-view-webview-" + width + ".png")}"`]);
  }

  // A list picked from with the keyboard, then a pad: the pad's press selects its lane (the
  // web view's page saves the lane it shows at once).
  const shownLane = async () => {
    const text = await native("loadPluginInstanceState");
    return text ? JSON.parse(text).view.selectedLane : -1;
  };
  await press(page.locator(".ktab[data-tab=lane]"));
  const filterMode = page.locator("select[data-setting=filterMode]");
  for (const [first, second] of [[2, 3], [4, 5], [6, 7]]) {
    xPress(await centreIn(at, page.locator("#pads .pad").nth(first)));
    await until(async () => (await shownLane()) === first, "pad " + (first + 1) + " selected in the web view");
    xPress(await centreIn(at, filterMode));
    await page.waitForTimeout(600);
    xPointer([["key", "Down"], ["wait", 250], ["key", "Return"], ["wait", 500]]);
    xPress(await centreIn(at, page.locator("#pads .pad").nth(second)));
    await until(async () => (await shownLane()) === second, "pad " + (second + 1) + " pressed after the pick", 10000);
  }
  assert.deepEqual(d.problems, []);
});
