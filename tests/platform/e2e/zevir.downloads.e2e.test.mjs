// The WAV files of the "Deze Zevir" page in a real browser against a real editor (its own
// process on a private X display): a result's and a layer's sound saved as a WAV from the
// local catalog service on 127.0.0.1, the scene's sounds into a folder named after the scene,
// the files shown in the file manager and a pack's page opened in the browser. The desktop's
// opener is a recording "xdg-open" first on the editor's PATH: the test reads the arguments it
// got. Each step leaves a screenshot "zevir-downloads-<step>.png".
//
//   ZEVIR_EDITOR_HOST=<build>/tools/zevir_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test zevir.downloads.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, pageUntil, startProcess } from "./loops-env.mjs";

let home, samples, opened, editor, root, browser, page, service, serviceUrl;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "zevir-downloads-" + step + ".png") });
}

const calls = (name) => page.evaluate((n) => window.nativeCalls.filter((c) => c[0] === n).map((c) => c[1]), name);

// The arguments of every start of the recording opener so far, one start a line.
const openerStarts = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);

async function openedOnce(expected) {
  for (let i = 0; i < 200 && !openerStarts().includes(expected); ++i)
    await page.waitForTimeout(50);
  assert.ok(openerStarts().includes(expected), JSON.stringify(openerStarts()) + " lacks " + expected);
}

// Opens the page with stand-ins for the searches (another part's): they give the page its
// rows; every other call reaches the plug-in, and the test records them.
async function openPage() {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(root + "index.html?v=2.2.3_e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  await page.evaluate((url) => {
    const juce = window.__JUCE__, original = juce.getNativeFunction;
    window.nativeCalls = [];
    const sounds = [{ id: 7001, title: "Night rain", audioUrl: url + "/sounds/rain.mp3", rootMidiNote: 57, role: "nature" },
                    { id: 7002, title: "Lost sound", audioUrl: url + "/sounds/missing.mp3" },
                    { id: 7003, title: "Cold wind", audioUrl: url + "/sounds/wind.mp3" }];
    const packs = [{ id: 31, title: "Weather", webUrl: "https://127.0.0.1:9/product-sounds/weather" }];
    juce.getNativeFunction = (name) => {
      if (name === "searchZevirSounds") return async () => ({ success: true, total: 3, sounds });
      if (name === "searchZevirPacks") return async () => ({ success: true, total: 1, packs });
      const fn = original.call(juce, name);
      return (...args) => { window.nativeCalls.push([name, args]); return fn(...args); };
    };
  }, serviceUrl);
}

before(async () => {
  for (const name of ["ZEVIR_EDITOR_HOST", "CATALOG_SERVICE"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "zevir-downloads-e2e-"));
  samples = path.join(home, "Samples");

  // Two sounds on the local catalog service, each as a WAV and as an MP3 preview.
  const sounds = path.join(home, "served-sounds");
  mkdirSync(sounds);
  for (const [name, seconds] of [["rain", 2], ["wind", 3]]) {
    const wav = path.join(sounds, name + ".wav");
    execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", String(seconds), "pinknoise", "vol", "0.5"]);
    execFileSync("sox", [wav, path.join(sounds, name + ".mp3")]);
  }
  service = startProcess(process.env.CATALOG_SERVICE, ["--make-catalog", "10", "--sounds", sounds], process.env);
  serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));

  // The opener the editor finds first on its PATH writes down its arguments.
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  opened = path.join(home, "opened.txt");
  writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened + "'\n");
  chmodSync(path.join(bin, "xdg-open"), 0o755);

  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/", mediaEndpoint: serviceUrl,
                                 samplesDirectory: samples }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), PATH: bin + ":" + process.env.PATH };
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, [], env);
  root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);

  await openPage();
});

after(async () => {
  if (service) service.child.kill("SIGTERM");
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

test("a result's sound is saved as a WAV and shown in the file manager", async () => {
  await page.locator("#searchForm button[type=submit]").click();
  await page.waitForSelector("#results li[data-sound-id='7001'] .rowFiles .wav");
  await shot("results");

  await page.locator("#results li[data-sound-id='7001'] .wav").click();
  await page.waitForSelector("#results li[data-sound-id='7001'][data-wav=saved] .reveal:not([hidden])", { timeout: 20000 });
  const wav = path.join(samples, "Night_rain.wav");
  assert.deepEqual(readFileSync(wav), readFileSync(path.join(home, "served-sounds", "rain.wav")));
  // The preview's address with the WAV extension; no layer: nothing is loaded.
  assert.deepEqual((await calls("downloadSingleUnlockedWav")).pop()[0],
                   { soundId: "7001", title: "Night rain", downloadUrl: serviceUrl + "/sounds/rain.wav" });
  assert.match(await editor.command("layer 0", (l) => (l.startsWith("layer ") ? l : null)), /^layer 0 /);
  assert.match(await page.locator("#message").textContent(), /Saved .*Night_rain\.wav/);
  await shot("result-saved");

  // Shown: the folder that holds it opens.
  await page.locator("#results li[data-sound-id='7001'] .reveal").click();
  await openedOnce(samples);
  assert.deepEqual((await calls("revealSoundInExplorer")).pop()[0], { localWavPath: wav, title: "Night rain", id: "7001" });

  // A sound the service does not have: the failure is on the page, no file is left.
  await page.locator("#results li[data-sound-id='7002'] .wav").click();
  await page.waitForFunction(() => /Lost sound could not be saved as a WAV/.test(document.getElementById("message").textContent),
                             null, { timeout: 20000 });
  assert.ok(!existsSync(path.join(samples, "Lost_sound.wav")));
  await shot("result-failed");
});

test("a layer's sound and the scene's sounds become WAV files, the scene's in its own folder", async () => {
  await page.locator("#results li[data-sound-id='7003'] button[data-layer='1']").click();
  await page.waitForSelector("#layerB[data-load=ok]", { timeout: 20000 });
  assert.equal(await page.locator("#layerB .reveal").isHidden(), true, "nothing to show before the WAV is saved");
  // Where each control of the head stands: "Show" appearing moves none of them, and the
  // button that replaces the layer's sound stands apart from the settings' "\u22EF".
  const headPlaces = () => page.evaluate(() => Array.from(document.querySelectorAll("#layerB .head > *"))
    .filter((e) => !e.classList.contains("reveal"))
    .map((e) => e.className.split(" ")[0] + "@" + Math.round(e.getBoundingClientRect().left)));
  const placesBefore = await headPlaces();
  const apart = await page.evaluate(() => {
    const more = document.querySelector("#layerB .head .more").getBoundingClientRect();
    const again = document.querySelector("#layerB .head .regenerate").getBoundingClientRect();
    return Math.min(Math.abs(more.left - again.right), Math.abs(again.left - more.right));
  });
  assert.ok(apart > 60, "the regenerate button stands " + apart + " px from the settings button");

  await page.locator("#layerB .head .wav").click();
  await page.waitForSelector("#layerB[data-wav=saved] .head .reveal:not([hidden])", { timeout: 20000 });
  assert.deepEqual(await headPlaces(), placesBefore, "the head's controls stayed where they were");
  const wind = path.join(samples, "Cold_wind.wav");
  assert.ok(statSync(wind).size > 500000);
  const single = (await calls("downloadSingleUnlockedWav")).pop()[0];
  assert.equal(single.layerIndex, 1);
  assert.equal(single.downloadUrl, serviceUrl + "/sounds/wind.wav");
  // The layer plays the file now, and the page keeps its path.
  assert.match(await editor.command("layer 1", (l) => (l.startsWith("layer ") ? l : null)), /^layer 1 (3\.000|2\.99\d) 7003$/);
  await pageUntil(page, async (p) => {
    const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
    return typeof text === "string" && text.includes(JSON.stringify(p).slice(1, -1));
  }, wind, { timeout: 10000 });
  await page.locator("#layerB .head .reveal").click();
  await openedOnce(samples);
  assert.equal(await page.locator("#results li[data-sound-id='7003']").getAttribute("data-wav"), "saved",
               "the sound's row offers to show the file too");
  await shot("layer-saved");

  // The scene: layer A gets the rain, then both sounds go into "Zevir/Night Walk".
  await page.locator("#results li[data-sound-id='7001'] button[data-layer='0']").click();
  await page.waitForSelector("#layerA[data-load=ok]", { timeout: 20000 });
  await page.locator("#sceneName").fill("Night Walk");
  await page.locator("#sceneWavs").click();
  await page.waitForSelector("#sceneWavFolder:not([hidden])", { timeout: 30000 });
  const folder = path.join(samples, "Zevir", "Night Walk");
  for (const name of ["Night_rain.wav", "Cold_wind.wav"])
    assert.deepEqual(readFileSync(path.join(folder, name)), readFileSync(path.join(samples, name)), name);
  const scene = (await calls("downloadUnlockedSceneWavs")).pop()[0];
  assert.equal(scene.sceneName, "Night Walk");
  assert.deepEqual(scene.items.map((i) => [i.layerIndex, i.soundId, i.role, i.rootMidiNote]),
                   [[0, "7001", "nature", 57], [1, "7003", "", undefined]]);
  assert.match(await page.locator("#message").textContent(), /2 WAV files in .*Night Walk/);
  assert.equal(await page.locator("#layerA .head .reveal").isVisible(), true);
  await shot("scene-saved");

  await page.locator("#sceneWavFolder").click();
  await openedOnce(folder);

  // A reopened window still offers to show the layers' WAV files.
  await pageUntil(page, async () => {
    const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
    return typeof text === "string" && text.includes("Night_rain.wav");
  }, null, { timeout: 10000 });
  root = await editor.command("reopen", (line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  await page.close();
  await openPage();
  await page.waitForSelector("#layerA[data-wav=saved] .head .reveal:not([hidden])", { timeout: 10000 });
  await page.waitForSelector("#layerB[data-wav=saved] .head .reveal:not([hidden])", { timeout: 10000 });
  await shot("reopened");
});

test("a pack's web link opens its page through the plug-in", async () => {
  await page.locator("#scopeTabs button[data-scope=packs]").click();
  await page.waitForSelector("#results li[data-sound-id='31'] .web");
  await page.locator("#results li[data-sound-id='31'] .web").click();
  await openedOnce("https://127.0.0.1:9/product-sounds/weather");
  // The row's own click (the pack's sounds) did not run.
  assert.equal((await calls("getPackSoundsSummary")).length, 0);
  await shot("pack-web");
  assert.deepEqual(problems, []);
});
