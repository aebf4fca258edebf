// Browser sounds into lanes, their preview and the kit's WAV files on the "Deze Drums" page in
// headless chromium against a real editor (tools/drums_editor_host) whose catalog is written
// by make_catalog and whose media host is the local catalog service on 127.0.0.1, serving
// WAV files made by sox under the catalog's sound addresses: a sound loaded into lane 2 shows
// its waveform, a preview plays, failed loads and previews show their errors, "Download kit
// WAVs" writes the lane's file, and the bar's settings come back in a new window. Each step
// leaves a screenshot "drums-sounds-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   CATALOG_SERVICE=<build>/tools/catalog_service BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test drums.sounds.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess, pageUntil } from "./loops-env.mjs";

let home, served, editor, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "drums-sounds-" + step + ".png") });
}

async function openPage(root) {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
}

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
  for (const name of ["DRUMS_EDITOR_HOST", "MAKE_CATALOG", "CATALOG_SERVICE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  home = mkdtempSync(path.join(tmpdir(), "drums-sounds-e2e-"));
  served = path.join(home, "served");
  mkdirSync(served);
  const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", served], process.env);
  const serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));

  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  // The catalog check on opening must not leave this machine: a closed local port.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/",
                                 mediaEndpoint: serviceUrl }));
  execFileSync(process.env.MAKE_CATALOG, ["--out", path.join(maker, "Cache", "catalog.db"), "--sounds", "800",
                                          "--peaks", "200", "--seed", "9", "--drum-roles"]);
  writeFileSync(path.join(maker, "Cache", "catalog_version.json"),
                JSON.stringify({ version: "2026.12", soundCount: 800, packCount: 20 }));

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  editor = startProcess(process.env.DRUMS_EDITOR_HOST, [], env);
  editor.root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  await openPage(editor.root);
});

after(async () => {
  rmSync(home, { recursive: true, force: true });
  await cleanUp();
});

test("a served sound loaded into lane 2 shows its waveform; previews; errors on the page", { timeout: 120000 },
     async () => {
  await page.waitForFunction(() => document.querySelector("[data-sb=lamp]").dataset.state === "ready", null,
                             { timeout: 30000 });
  await page.click("[data-sb=tab]");
  const sounds = await results(3);
  serveSound(sounds[0].id, 0.6, 220);
  serveSound(sounds[1].id, 0.3, 880);
  await shot("open");

  // Lane 2 is the target; the sound lands there and its waveform is drawn.
  await page.selectOption("[data-ls=lane]", { value: "1" });
  await page.waitForFunction(() => window.dezePage.state().view.selectedLane === 1);
  assert.equal(await wavePixels(), 0, "lane 2 starts empty");
  await page.click(`.sb-sound[data-id="${sounds[0].id}"] .ls-load`);
  await page.waitForFunction((title) => {
    const lane = window.dezePage.state().kit.lanes.find((l) => l.index === 1);
    return lane && lane.isLoaded && lane.title === title;
  }, sounds[0].title, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector(".pad[data-lane='1']").dataset.loaded === "true");
  assert.equal(await page.textContent(".pad[data-lane='1'] .pad-title"), sounds[0].title);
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

  const root = await editor.command("reopen", (line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  await page.close();
  await openPage(root);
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
