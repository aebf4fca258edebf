// Browser sounds into lanes, their preview and the kit's WAV files on the "Deze Drums" page in
// headless chromium against a real editor (tools/drums_editor_host) whose catalog is written
// by make_catalog and whose media host is the local catalog service on 127.0.0.1, serving
// WAV files made by sox under the catalog's sound addresses: a sound loaded into lane 2 shows
// its waveform and its role on the pad, a preview plays, failed loads and previews show their errors, "Download kit
// WAVs" writes the lane's file, and the bar's settings come back in a new window. Each step
// leaves a screenshot "drums-sounds-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   CATALOG_SERVICE=<build>/tools/catalog_service BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test drums.sounds.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import path from "node:path";
import { cleanUp, pageUntil, startDrumsPage } from "./drums-env.mjs";

let d, served, page, problems;
const shot = (step) => d.shot(step);

// The sounds of the browser's last search once it has answered with at least `n`.
async function results(n = 1) {
  await page.waitForFunction((k) => {
    const s = window.dezeSoundBrowser.state();
    return document.querySelector("#soundBrowser").dataset.searching === "false" && s.last &&
           s.last.sounds.length >= k && document.querySelectorAll(".sb-sound .ls-load").length >= k;
  }, n, { timeout: 30000 });
  return page.evaluate(() => window.dezeSoundBrowser.state().last.sounds);
}

// A WAV file (whatever the address's extension) as the media host serves it for `id`.
function serveSound(id, seconds, frequency) {
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wav", path.join(served, id + ".mp3"),
                       "synth", String(seconds), "sine", String(frequency), "fade", "0", String(seconds), String(seconds)]);
}

// Resolves once lane 2 holds `sound` and the page has drawn it.
async function untilLaneHolds(sound) {
  await page.waitForFunction((title) => {
    const lane = window.dezePage.state().kit.lanes.find((l) => l.index === 1);
    return lane && lane.isLoaded && lane.title === title &&
           document.querySelector(".pad[data-lane='1'] .pad-title").textContent === title;
  }, sound.title, { timeout: 30000 });
}

// Pixels of the lane panel's waveform canvas in the wave's colour.
function wavePixels() {
  return page.evaluate(() => {
    const canvas = document.querySelector("#panelLane canvas.wave");
    if (!canvas) return -1;
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i + 1] > 200 && data[i] > 100 && data[i] < 180) ++lit;
    return lit;
  });
}

before(async () => {
  d = await startDrumsPage({ name: "drums-sounds", media: "service", packCount: 20,
                             catalog: ["--sounds", "800", "--peaks", "200", "--seed", "9", "--drum-roles"] });
  ({ served, page, problems } = d);
});

after(cleanUp);

test("a served sound loaded into lane 2 shows its waveform; previews; errors on the page", { timeout: 120000 },
     async () => {
  await page.waitForFunction(() => document.querySelector("[data-sb=lamp]").dataset.state === "ready", null,
                             { timeout: 30000 });
  await page.click("[data-sb=tab]");
  const sounds = await results(3);
  serveSound(sounds[0].id, 0.6, 220);
  serveSound(sounds[1].id, 0.3, 880);
  // A sound of another role, for the pad's label to follow from one load to the next.
  const other = sounds.find((s, i) => i > 2 && s.role && s.role !== sounds[0].role);
  assert.ok(sounds[0].role && other, "the first page holds sounds of two roles");
  serveSound(other.id, 0.4, 440);
  await shot("open");

  // Lane 2 is the target; the sound lands there and its waveform is drawn.
  await page.selectOption("[data-ls=lane]", { value: "1" });
  await page.waitForFunction(() => window.dezePage.state().view.selectedLane === 1);
  assert.equal(await wavePixels(), 0, "lane 2 starts empty");
  await page.click(`.sb-sound[data-id="${sounds[0].id}"] .ls-load`);
  await untilLaneHolds(sounds[0]);
  await page.waitForFunction(() => document.querySelector(".pad[data-lane='1']").dataset.loaded === "true");
  assert.equal(await page.textContent(".pad[data-lane='1'] .pad-title"), sounds[0].title);
  assert.equal(await page.textContent(".pad[data-lane='1'] .pad-role"), sounds[0].role, "the pad names the sound's role");
  await pageUntil(page, () => {
    const canvas = document.querySelector("#panelLane canvas.wave");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 0; i < data.length; i += 4)
      if (data[i + 1] > 200 && data[i] > 100 && data[i] < 180) return true;
    return false;
  }, null, { timeout: 15000 });
  assert.ok(await wavePixels() > 200, "the waveform of the loaded sound is drawn");
  await page.click("[data-sb=tab]"); // the drawer closes over the lane panel
  await shot("loaded-lane-2");
  await page.click("[data-sb=tab]");

  // Each load from a row relabels the pad with its sound's role, never keeping the one before.
  for (const sound of [other, sounds[0]]) {
    await page.click(`.sb-sound[data-id="${sound.id}"] .ls-load`);
    await untilLaneHolds(sound);
    assert.equal(await page.textContent(".pad[data-lane='1'] .pad-role"), sound.role, sound.title);
  }

  // A preview of another sound plays and stops; nothing is reported.
  await page.click(`.sb-sound[data-id="${sounds[1].id}"] .ls-play`);
  await page.click("[data-ls=stop]");
  await page.waitForTimeout(500);
  assert.equal(await page.locator(".error").count(), 0, await page.locator("#errors").textContent());

  // A sound the media host does not have: the load and the preview say so on the page.
  await page.click(`.sb-sound[data-id="${sounds[2].id}"] .ls-load`);
  await page.waitForSelector(".error[data-fn='loadLaneSound']", { timeout: 30000 });
  await page.click(`.sb-sound[data-id="${sounds[2].id}"] .ls-play`);
  await page.waitForSelector(".error[data-fn='playBrowserAudition']", { timeout: 30000 });
  assert.match(await page.textContent(".error[data-fn='loadLaneSound']"), /lane 2/);
  const lane = await page.evaluate(() => window.dezePage.state().kit.lanes.find((l) => l.index === 1));
  assert.equal(lane.title, sounds[0].title, "the failed load left lane 2 alone");
  await shot("errors");
});

test("Download kit WAVs saves the lane's WAV and the bar comes back in a new window", { timeout: 120000 },
     async () => {
  await page.fill("[data-ls=kitName]", "My Beat");
  await page.dispatchEvent("[data-ls=kitName]", "change");
  await page.click("[data-ls=download]");
  await page.waitForFunction(() => /^1 of 1 saved$/.test(document.querySelector("[data-ls=downloadText]").textContent),
                             null, { timeout: 30000 });
  const kitFolder = await page.getAttribute("[data-ls=downloadText]", "title");
  assert.match(kitFolder, /Kits\/My Beat$/);
  // The page reads the kit again after the reply: lane 2 now names its WAV file.
  await page.waitForFunction(() => window.dezePage.state().kit.lanes.find((l) => l.index === 1).localWavPath !== "",
                             null, { timeout: 10000 });
  const kit = await page.evaluate(() => window.dezePage.state().kit.lanes.find((l) => l.index === 1));
  const samples = path.dirname(path.dirname(kitFolder));
  const file = kit.localWavPath;
  assert.equal(path.dirname(file), samples, "lane 2 is linked to its WAV file in the samples folder");
  assert.match(path.basename(file), /^\S+\.wav$/, "the title with its blanks as \"_\"");
  assert.ok(existsSync(file) && statSync(file).size > 512, file);
  assert.ok(existsSync(path.join(kitFolder, path.basename(file))), "copied into the kit folder");
  await shot("kit-wavs");

  // Auto-play off and a quieter preview are kept with the plug-in and read back.
  await page.click("[data-ls=auto]");
  await page.fill("[data-ls=volume]", "0.4");
  await page.dispatchEvent("[data-ls=volume]", "change");
  await pageUntil(page, async () => {
    const saved = JSON.parse((await window.__JUCE__.getNativeFunction("loadPluginInstanceState")()) || "{}");
    return saved.laneSounds && saved.laneSounds.autoPlay === false && saved.laneSounds.volume === 0.4;
  }, null, { timeout: 10000 });

  page = await d.reopen();
  await page.waitForFunction(() => {
    const s = window.dezeLaneSounds.state().settings;
    return s.autoPlay === false && s.volume === 0.4 && s.kitName === "My Beat";
  }, null, { timeout: 30000 });
  assert.equal(await page.getAttribute("[data-ls=auto]", "aria-pressed"), "false");
  await page.click("[data-sb=tab]");
  await results(1);
  await shot("reopened");

  const m = await page.evaluate(() => ({
    pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
    height: window.innerHeight, width: window.innerWidth,
  }));
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.deepEqual(problems, []);
});
