// The page of "Deze Drums" in headless chromium against a real editor: the editor runs in its
// own process (tools/drums_editor_host) on the test's X display with a real-time audio thread,
// restored from a plug-in state whose lane 3 holds a WAV file of the test; chromium, driven by
// playwright-core, opens the page through the editor's bridge. Each step leaves a screenshot
// "drums-page-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test drums.page.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";
import { reloadPending, startSlowAndLostMedia, useMediaHost } from "./reload-notice.mjs";

const LANE = 2; // lane 3 on the panel
const NOTE = 38; // its trigger note
const TITLE = "E2E Rim Knock";
let home, env, editor, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "drums-page-" + step + ".png") });
}

async function openPage(root) {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
}

function triggersOf(lane) {
  return page.evaluate((i) => window.dezePage.state().triggers[i] || 0, lane);
}

before(async () => {
  for (const name of ["DRUMS_EDITOR_HOST", "CATALOG_SERVICE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  home = mkdtempSync(path.join(tmpdir(), "drums-page-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  // The catalog check on opening must not leave this machine: a closed local port.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));

  // A short knock as the lane's sound, and a project state that holds it in lane 3.
  const wav = path.join(home, "knock.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "0.25", "sine", "880",
                       "fade", "0", "0.25", "0.2", "vol", "0.6"]);
  const state = path.join(home, "project-state.json");
  writeFileSync(state, JSON.stringify({
    engineKit: {
      format: "DezeDrumsPreset", version: "2.3.3", name: "E2E", genre: "Custom",
      lanes: [{ index: LANE, isLoaded: true, soundId: "e2e-knock", title: TITLE, role: "rim",
                localWavPath: wav, triggerMidiNote: NOTE }],
    },
    uiState: JSON.stringify({ view: { bank: 0, selectedLane: LANE } }),
  }));

  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  editor = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", state], env);
  const root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  editor.root = root;
  browser = await openBrowser(home);
  await openPage(root);
});

after(async () => {
  rmSync(home, { recursive: true, force: true });
  await cleanUp();
});

test("the restored lane shows its title and its trigger counter rises with MIDI notes", { timeout: 120000 }, async () => {
  // The view the project saved: lanes 1 to 8 with lane 3 selected.
  const pad = page.locator(`.pad[data-lane='${LANE}']`);
  await page.waitForFunction((t) => document.querySelector("#inspTitle").textContent === t, TITLE, { timeout: 30000 });
  assert.equal(await pad.locator(".pad-title").textContent(), TITLE);
  assert.equal(await pad.getAttribute("data-selected"), "true");
  assert.equal(await page.locator(".pad").count(), 8);
  await shot("restored");

  // Notes on the lane's trigger note reach the plug-in's audio thread; the pushes show them.
  await page.waitForFunction(() => window.dezePage.state().push !== null, null, { timeout: 30000 });
  const before = await triggersOf(LANE);
  for (let i = 0; i < 3; ++i) {
    await editor.command("note " + NOTE, (line) => line === "queued");
    await page.waitForTimeout(150);
  }
  await page.waitForFunction(([i, n]) => (window.dezePage.state().triggers[i] || 0) >= n,
                             [LANE, before + 3], { timeout: 30000 });
  assert.equal(await triggersOf(LANE), before + 3);
  assert.equal(await triggersOf(0), 0, "another lane fired");
  assert.equal(await pad.getAttribute("data-triggers"), String(before + 3));
  await shot("triggered");
});

test("the bank switch reaches lanes 9 to 12 and the view is saved with the plug-in", { timeout: 60000 }, async () => {
  await page.click(".bank[data-bank='1']");
  const lanes = await page.locator(".pad").evaluateAll((pads) => pads.filter((p) => p.style.visibility !== "hidden")
                                                                    .map((p) => Number(p.dataset.lane)));
  assert.deepEqual(lanes, [8, 9, 10, 11]);
  await page.locator(".pad[data-lane='10']").click();
  await shot("bank-2");

  // The plug-in keeps the view (asked from here: a predicate of waitForFunction that returns a
  // promise counts as true at once, and would not wait for the save).
  const want = { bank: 1, selectedLane: 10 };
  let saved = null;
  for (const until = Date.now() + 10000; Date.now() < until; await page.waitForTimeout(100)) {
    saved = await page.evaluate(async () => {
      const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
      return JSON.parse(text || "{}").view || null;
    });
    if (saved && saved.bank === want.bank && saved.selectedLane === want.selectedLane)
      break;
  }
  assert.deepEqual(saved, want);

  // A new window opens on the saved view: lanes 9 to 12 with lane 11 selected.
  const root = await editor.command("reopen", (line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  await page.close();
  await openPage(root);
  assert.deepEqual(await page.evaluate(() => window.dezePage.state().view), want);
  assert.equal(await page.locator(".bank[data-bank='1']").getAttribute("aria-selected"), "true");
  assert.equal(await page.locator(".pad[data-lane='10']").getAttribute("data-selected"), "true");
  await shot("reopened");
});

test("the page fits 1180x800 without scrolling and shows every failed call", { timeout: 60000 }, async () => {
  const m = await page.evaluate(() => ({
    pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
    height: window.innerHeight, width: window.innerWidth,
    background: getComputedStyle(document.documentElement).backgroundColor,
  }));
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.equal(m.background, "rgb(20, 20, 22)");

  await page.evaluate(() => window.dezeNative.call("loadExternalWavIntoLane", {}));
  await page.waitForSelector(".error[data-fn='loadExternalWavIntoLane']");
  // In a musician's words with the cause, never the function's name; in view, newest first,
  // even after more lines than the strip holds.
  assert.equal(await page.textContent(".error[data-fn='loadExternalWavIntoLane']"),
               "Your own WAV file was not loaded into the lane: External WAV import is disabled.×");
  for (let i = 0; i < 6; ++i)
    await page.evaluate(() => window.dezeNative.call("loadExternalWavIntoLane", {}));
  await page.waitForFunction(() => document.querySelectorAll("#errors .error").length === 2);
  const newest = await page.locator("#errors .error").first().boundingBox();
  const all = await page.locator("#errors").boundingBox();
  assert.ok(newest.y >= 0 && all.y + all.height <= 800, `errors at ${JSON.stringify(all)}`);
  await shot("error-shown");
  assert.deepEqual(problems, []);
});

test("a lane that \"Try again\" brings back shows the sound it holds, with no push of its own to announce it",
     { timeout: 240000 }, async () => {
  // A home of its own: the project's media host has no "lost.wav" until the test puts it there.
  const own = mkdtempSync(path.join(tmpdir(), "drums-page-retry-"));
  mkdirSync(path.join(own, ".config", "Deze Audio"), { recursive: true });
  writeFileSync(path.join(own, ".config", "Deze Audio", "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));
  const media = await startSlowAndLostMedia(own);
  useMediaHost(own, media.url);
  const state = path.join(own, "lost-project-state.json");
  writeFileSync(state, JSON.stringify({
    engineKit: {
      format: "DezeDrumsPreset", version: "2.3.3", name: "Lost Kit", genre: "Custom",
      lanes: [{ index: 1, isLoaded: true, soundId: "retry-lost", title: "Lost Clap", role: "clap", audioUrl: media.lostUrl }],
    },
    uiState: JSON.stringify({ view: { bank: 0, selectedLane: 1 } }),
  }));
  const reopened = startProcess(process.env.DRUMS_EDITOR_HOST, ["--state", state],
                                { ...env, HOME: own, XDG_CONFIG_HOME: path.join(own, ".config"),
                                  XDG_CACHE_HOME: path.join(own, ".cache") });
  const root = await reopened.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  const lost = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  lost.on("pageerror", (e) => problems.push(e.message));
  await lost.goto(root + "index.html?v=e2e");
  const pad = ".pad[data-lane='1']";
  await lost.locator("#reloadNotice").waitFor({ state: "visible", timeout: 60000 });
  await lost.waitForFunction((s) => document.querySelector(s).dataset.reload === "failed", pad, { timeout: 60000 });
  // The pad's state stands whole beside its title, inside the pad.
  assert.deepEqual(await lost.$eval(pad, (p) => {
    const row = p.querySelector(".pad-name"), state = p.querySelector(".slotState");
    const r = row.getBoundingClientRect(), s = state.getBoundingClientRect();
    return [state.dataset.reloadNote, s.width > 0 && s.right <= r.right + 0.5 && row.scrollWidth <= row.clientWidth,
            p.querySelector(".pad-title").title];
  }), ["did not come back", true, "Lost Clap"]);

  // The kit names the lost lane by its saved record meanwhile, with no sound: no length.
  assert.equal(await lost.textContent("#inspMeta"), "clap \u00b7 note C#1");

  // The sound is back on the media host; "Try again" with the sequencer and the host stopped
  // and no note played: nothing but the reload itself changes, and the lane shows the sound
  // it holds now (its length in the inspector).
  media.bringBackLost();
  const box = await lost.locator("#reloadRetry").boundingBox();
  await lost.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await lost.waitForFunction((s) => {
    const node = document.querySelector(s);
    return node.dataset.loaded === "true" && !node.dataset.reload &&
           node.querySelector(".pad-title").textContent === "Lost Clap" &&
           document.querySelector("#inspTitle").textContent === "Lost Clap" &&
           document.querySelector("#inspMeta").textContent === "clap \u00b7 note C#1 \u00b7 2.00 s";
  }, pad, { timeout: 60000 });
  assert.equal(await reloadPending(lost, 1), false);
  await lost.locator("#reloadNotice").waitFor({ state: "hidden", timeout: 30000 });
  await lost.screenshot({ path: path.join(artifacts, "drums-page-retry-back.png") });
  await lost.close();
  await reopened.stop();
  await media.service.stop();
  rmSync(own, { recursive: true, force: true });
  assert.deepEqual(problems, []);
});
