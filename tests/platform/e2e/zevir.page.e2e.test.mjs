// The page of "Deze Zevir" in a real browser against a real editor: the editor runs in its
// own process (tools/editor_host/ZevirEditorHost.cpp) on a private X display, and Debian's
// chromium, headless, driven by playwright-core, opens the page from the editor's bridge.
// The tests run in order on one editor; each step leaves a screenshot "zevir-page-<step>.png"
// in the test artifacts. The home holds a generated catalog, and the catalog updates go to
// the local catalog service (tools/catalog_service) on 127.0.0.1, serving the same catalog and
// sounds made by sox.
//
//   ZEVIR_EDITOR_HOST=<build>/tools/zevir_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test zevir.page.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess, pageUntil } from "./loops-env.mjs";

let home, env, editor, root, browser, page, service, serviceUrl;
const problems = [];
const failedRequests = [];

const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "zevir-page-" + step + ".png") });
}

function startEditor(args = []) {
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, args, env);
  return editor.next(rootLine);
}

async function openPage() {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  // The event stream of a closed editor breaks off, and the page's periodic question for
  // sounds a reopened project could not load finds no editor while the window is reopened:
  // only the page's own files and calls count.
  page.on("requestfailed", (r) => {
    if (!r.url().includes("/__bridge__/events") && !r.url().includes("/__bridge__/call/soundReloads"))
      failedRequests.push(r.url() + " " + (r.failure() || {}).errorText);
  });
  page.on("response", (r) => { if (r.status() >= 400) failedRequests.push(r.url() + " " + r.status()); });
  await page.goto(root + "index.html?v=2.2.3_e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  // Record the names of the natives the page calls from now on.
  await page.evaluate(() => {
    const juce = window.__JUCE__, original = juce.getNativeFunction;
    window.nativeCalls = [];
    juce.getNativeFunction = (name) => {
      const fn = original.call(juce, name);
      return (...args) => {
        const entry = [name, args];
        window.nativeCalls.push(entry);
        return Promise.resolve(fn(...args)).then((reply) => { entry.push(reply); return reply; });
      };
    };
  });
}

const calls = (name) => page.evaluate((n) => window.nativeCalls.filter((c) => c[0] === n).map((c) => c[1]), name);

before(async () => {
  for (const name of ["ZEVIR_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "zevir-page-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  // A catalog installed as version "1" (over 10 MiB, so the service's copy of it installs),
  // and the service offering the same version, its archive trickling out so that an update
  // can be watched.
  const cache = path.join(maker, "Cache");
  mkdirSync(cache, { recursive: true });
  const served = path.join(home, "served-catalog.db");
  // Half of it ambience sounds with the browser's texts, for the search pane.
  execFileSync(process.env.MAKE_CATALOG, ["--out", served, "--sounds", "3000", "--peaks", "1000", "--browser-texts",
                                          "--ambience-share", "0.5"]);
  copyFileSync(served, path.join(cache, "catalog.db"));
  writeFileSync(path.join(cache, "catalog_version.json"), JSON.stringify({ version: "1" }));
  // A 4 s sound on the same service.
  const sounds = path.join(home, "served-sounds");
  mkdirSync(sounds);
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", path.join(sounds, "rain.wav"), "synth", "4",
                       "pinknoise", "vol", "0.6"]);
  // Every catalog sound's media address serves that sound (the generator's choices load).
  for (let id = 1; id <= 3000; ++id)
    linkSync(path.join(sounds, "rain.wav"), path.join(sounds, id + ".mp3"));
  service = startProcess(process.env.CATALOG_SERVICE,
                         ["--catalog", served, "--version", "1", "--rate", "4000000", "--sounds", sounds], process.env);
  serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  // Automatic updates off: the catalog changes only when the page asks.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: serviceUrl, mediaEndpoint: serviceUrl }));
  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache") };
  root = await startEditor();
  browser = await openBrowser(home);
  await openPage();
});

after(async () => {
  if (service) service.child.kill("SIGTERM");
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

test("the page loads every file it references and fits the window", async () => {
  await shot("opened");
  assert.deepEqual(failedRequests, []);
  assert.deepEqual(problems, []);
  const referenced = await page.evaluate(() =>
    [...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((e) => e.src || e.href));
  const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
  for (const url of referenced)
    assert.ok(loaded.includes(url), url + " was not loaded");
  assert.ok(referenced.length >= 6);
  assert.ok(referenced.some((url) => url.includes("/kit/bridge.js")), "the page runs on the suite's kit");

  // Nothing scrolls; the stage lies inside the window at 1180 x 800 and at the smallest size.
  for (const size of [{ width: 1180, height: 800 }, { width: 885, height: 600 }]) {
    await page.setViewportSize(size);
    // The page scales its stage on the window's resize event.
    await page.waitForFunction(([w, h]) => {
      const r = document.getElementById("stage").getBoundingClientRect();
      const inside = r.right <= w + 0.5 && r.bottom <= h + 0.5;
      return inside && (r.right >= w - 1 || r.bottom >= h - 1);
    }, [size.width, size.height], { timeout: 30000 }).catch(() => {}); // the assertion below tells
    const fit = await page.evaluate(() => {
      const r = document.getElementById("stage").getBoundingClientRect();
      return { right: r.right, bottom: r.bottom, scrollH: document.documentElement.scrollHeight,
               scrollW: document.documentElement.scrollWidth };
    });
    assert.ok(fit.right <= size.width + 0.5 && fit.bottom <= size.height + 0.5, JSON.stringify(fit));
    assert.ok(fit.scrollH <= size.height && fit.scrollW <= size.width, JSON.stringify(fit));
    await shot("fit-" + size.width);
  }
  await page.setViewportSize({ width: 1180, height: 800 });
});

test("the first push arrives and the page follows the scene's transport and tempo", async () => {
  await page.waitForFunction(() => window.zevirPage.pushes() >= 1, null, { timeout: 20000 });
  assert.equal(await page.locator("#bpm").textContent(), "120.0");
  await editor.command("play on", (l) => l === "ok" || null);
  await page.waitForFunction(() => document.getElementById("scenePlay").classList.contains("on"), null, { timeout: 10000 });
  await shot("playing");
  await editor.command("play off", (l) => l === "ok" || null);
  await page.waitForFunction(() => !document.getElementById("scenePlay").classList.contains("on"), null, { timeout: 10000 });
});

test("a loaded layer that sounds lights on the page; a muted one stays dark", async () => {
  const wav = path.join(home, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "3", "sine", "330", "vol", "0.5"]);
  const ok = (l) => (l === "ok" || l === "failed" ? l : null);
  assert.equal(await editor.command("load 0 " + wav, ok), "ok");
  assert.equal(await editor.command("load 1 " + wav, ok), "ok");
  assert.equal(await editor.command("mute 1 on", ok), "ok");
  const lit = () => page.evaluate(() => ["A", "B", "C", "D"].map((l) => document.getElementById("layer" + l)
                                                                       .classList.contains("sounding")));
  assert.deepEqual(await lit(), [false, false, false, false], "nothing sounds before the scene plays");

  // The scene plays; this tool renders the audio blocks a host's audio thread would.
  await editor.command("play on", ok);
  await editor.command("render 40", (l) => (l.startsWith("rendered ") ? l : null));
  await page.waitForFunction(() => document.getElementById("layerA").classList.contains("sounding"), null, { timeout: 10000 });
  assert.deepEqual(await lit(), [true, false, false, false]);
  const levels = await page.evaluate(() => window.zevirPage.engine().layerLevels);
  assert.ok(levels[0] > 0.01 && levels[1] === 0, JSON.stringify(levels));
  await shot("sounding");

  // Stopped, the level falls and the light goes out.
  await editor.command("play off", ok);
  await editor.command("render 100", (l) => (l.startsWith("rendered ") ? l : null));
  await editor.command("play on", ok); // a playing scene pushes every tick
  await page.waitForFunction(() => !document.getElementById("layerA").classList.contains("sounding"), null, { timeout: 10000 })
    .catch(() => {});
  await editor.command("play off", ok);
  assert.deepEqual(await lit(), [false, false, false, false]);
});

test("a host-parameter knob drags inside one gesture and the plug-in takes its value", async () => {
  const dial = page.locator("#masterKnobs .knob[data-key=masterVolume] .dial");
  const box = await dial.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(x, y + 10 * i);
  await page.mouse.up();
  const value = Number(await page.locator("#masterKnobs .knob[data-key=masterVolume]").getAttribute("data-value"));
  assert.ok(value < 0.92, "the knob went down: " + value);

  // The gesture calls only (the page also asks parameters for their texts).
  const names = await page.evaluate(() => window.nativeCalls.map((c) => c[0])
    .filter((n) => /^(beginParamGesture|setParamValue|endParamGesture)$/.test(n)));
  assert.equal(names[0], "beginParamGesture");
  assert.equal(names[names.length - 1], "endParamGesture");
  assert.ok(names.slice(1, -1).length >= 1 && names.slice(1, -1).every((n) => n === "setParamValue"), names.join());
  assert.deepEqual((await calls("beginParamGesture"))[0], ["masterVolume"]);

  // The next pushes (the scene playing) carry the value the host now holds.
  await editor.command("play on", (l) => l === "ok" || null);
  await page.waitForFunction((v) => Math.abs(window.zevirPage.engine().masterVolume - v) < 1e-3, value, { timeout: 10000 });
  await editor.command("play off", (l) => l === "ok" || null);
  await shot("knob");
});

test("host automation reaches the page's knobs", async () => {
  await editor.command("param stereoWidth 1.5", (l) => l === "ok" || null);
  await editor.command("param layerCPitch -7", (l) => l === "ok" || null);
  await page.waitForFunction(() =>
    document.querySelector("#masterKnobs .knob[data-key=stereoWidth]").dataset.value === "1.5" &&
    document.querySelector("#layerC .knob[data-key=pitch]").dataset.value === "-7", null, { timeout: 10000 });
  await shot("automation");
});

test("the engine and orbit lists are the plug-in's engine settings, and a choice reaches the engine", async () => {
  const native = (name) => page.evaluate((n) => window.__JUCE__.getNativeFunction(n)(), name);
  const table = await native("getEngineSettingsTable");
  const mode = table.layer.find((r) => r.id === "engineMode");
  const orbit = table.master.find((r) => r.id === "orbitShape");
  for (const letter of ["A", "B", "C", "D"]) {
    const select = page.locator(`#layer${letter} select[data-setting=engineMode]`);
    assert.deepEqual(await select.locator("option").allTextContents(), mode.choices, letter);
    assert.equal(await select.getAttribute("aria-label"), mode.label);
  }
  assert.deepEqual(await page.locator("#orbitShape option").allTextContents(), orbit.choices);

  // Each list shows the engine's value and sends the one chosen.
  const scene = await native("getEngineSceneSnapshot");
  assert.equal(await page.inputValue("#layerB select[data-setting=engineMode]"), String(scene.layers[1].engineMode));
  assert.equal(await page.inputValue("#orbitShape"), String(scene.orbitShape));
  const otherMode = (scene.layers[1].engineMode + 1) % mode.choices.length;
  const otherOrbit = (scene.orbitShape + 3) % orbit.choices.length;
  await page.selectOption("#layerB select[data-setting=engineMode]", String(otherMode));
  await page.selectOption("#orbitShape", String(otherOrbit));
  await pageUntil(page, async ([m, o]) => {
    const s = await window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")();
    return s.layers[1].engineMode === m && s.orbitShape === o;
  }, [otherMode, otherOrbit], { timeout: 30000 });
  await shot("engine-lists");

  // Back to the scene as it was, for the steps that follow.
  await page.selectOption("#layerB select[data-setting=engineMode]", String(scene.layers[1].engineMode));
  await page.selectOption("#orbitShape", String(scene.orbitShape));
  await pageUntil(page, async ([m, o]) => {
    const s = await window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")();
    return s.layers[1].engineMode === m && s.orbitShape === o;
  }, [scene.layers[1].engineMode, scene.orbitShape], { timeout: 30000 });
});

// A person's press: the pointer onto the element's centre, down, ~120 ms, up.
async function press(locator) {
  const box = await locator.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
}

// A knob dragged up (or down for negative pixels) in steps, as a hand does.
async function dragKnob(locator, pixels) {
  const box = await locator.locator(".dial").boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i)
    await page.mouse.move(x, y - (pixels * i) / 5);
  await page.mouse.up();
  return Number(await locator.getAttribute("data-value"));
}

test("a layer's own settings open in place, reach the engine and are heard", async () => {
  const engineLayer = async (i) => (await page.evaluate(() =>
    window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")())).layers[i];
  const render = async (blocks) => (await editor.command("render " + blocks, (l) => (l.startsWith("rendered ") ? l : null)))
    .split(" ").slice(2).map(Number);
  const panel = page.locator("#layerA .layerSettings");
  assert.equal(await panel.isHidden(), true);
  await press(page.locator("#layerA .head .more"));
  await page.waitForSelector("#layerA .layerSettings:not([hidden])");
  // In place: over the layer's own knobs, inside its panel, the window still unscrolled.
  const inside = await page.evaluate(() => {
    const layer = document.getElementById("layerA").getBoundingClientRect();
    const box = document.querySelector("#layerA .layerSettings").getBoundingClientRect();
    return box.top >= layer.top && box.bottom <= layer.bottom + 0.5 && box.left >= layer.left && box.right <= layer.right &&
           document.documentElement.scrollHeight <= window.innerHeight;
  });
  assert.ok(inside, "the settings stand inside layer A");
  // Names, units and choices come from the plug-in's table.
  assert.deepEqual(await panel.locator("select[data-key=outputBusMode] option").allTextContents(),
                   ["Main mix", "Own output only"]);
  assert.match(await panel.locator(".knob[data-key=hpfHz] output").textContent(), / Hz$/);

  // Layer A (a tone) plays into the main mix; B is muted, C and D are empty.
  await editor.command("play on", (l) => l === "ok" || null);
  const mixed = await render(40);
  assert.ok(mixed[0] > 0.02 && mixed[1] > 0.02, "layer A in the main mix: " + mixed);

  // On its own output only, the main mix falls silent while the layer's own output goes on.
  await panel.locator("select[data-key=outputBusMode]").selectOption("1");
  await page.waitForFunction(() => window.zevirPage.saved().layers[0].settings &&
                             window.zevirPage.saved().layers[0].settings.outputBusMode === 1);
  assert.equal((await engineLayer(0)).outputBusMode, 1);
  await render(400); // the master's reverb rings out
  const own = await render(40);
  assert.ok(own[0] < mixed[0] * 0.1 && own[1] > 0.02, "only on its own output: " + own);

  await press(panel.locator("button[data-key=reverse]"));
  await page.waitForSelector("#layerA .layerSettings button[data-key=reverse][aria-pressed=true]");
  const start = await dragKnob(panel.locator(".knob[data-key=trimStart]"), 40);
  const lowCut = await dragKnob(panel.locator(".knob[data-key=hpfHz]"), 60);
  assert.ok(start > 0.05 && lowCut > 30, "the knobs moved: " + start + ", " + lowCut);
  await page.waitForFunction(([s, h]) => {
    const l = window.zevirPage.saved().layers[0].settings;
    return l && Math.abs(l.trimStart - s) < 1e-4 && Math.abs(l.hpfHz - h) < 1e-3;
  }, [start, lowCut]);
  const held = await engineLayer(0);
  assert.equal(held.reverse, true);
  assert.ok(Math.abs(held.trimStart - start) < 1e-4, held.trimStart + " vs " + start);
  assert.ok(Math.abs(held.hpfHz - lowCut) < 1e-3, held.hpfHz + " vs " + lowCut);
  // The trim reads in seconds of the layer's sound, where the engine starts playing it.
  assert.ok(held.durationSec > 0, "layer A's sound has a length");
  const startSeconds = start * held.durationSec;
  await page.waitForFunction((t) => document.querySelector("#layerA .layerSettings .knob[data-key=trimStart] output")
                                      .textContent === t, startSeconds.toFixed(startSeconds < 10 ? 2 : 1) + " s");
  await shot("layer-settings");

  // The page's state went to the plug-in with the open panel and the layer's values.
  await page.waitForFunction(() => window.nativeCalls.some((c) => c[0] === "savePluginInstanceState" &&
                             /"layerSettings":\{"open":0\}/.test(c[1][0]) && /"reverse":true/.test(c[1][0])));

  // Back to the main mix, which sounds again; the panel closes as it opened.
  await panel.locator("select[data-key=outputBusMode]").selectOption("0");
  await page.waitForFunction(() => window.zevirPage.saved().layers[0].settings.outputBusMode === 0);
  const back = await render(40);
  assert.ok(back[0] > 0.02, "layer A in the main mix again: " + back);
  await editor.command("play off", (l) => l === "ok" || null);
  await press(page.locator("#layerA .head .more"));
  await page.waitForSelector("#layerA .layerSettings[hidden]", { state: "attached" });
});

test("every knob in view reads in a musician's unit, the engine's where it turns the stored value into one",
     async () => {
  const sel = ".layer .knobs .knob output, #masterKnobs .knob output";
  await page.waitForFunction((q) => Array.from(document.querySelectorAll(q)).every((o) => o.textContent.trim() !== ""),
                             sel, { timeout: 15000 });
  const texts = await page.evaluate((q) => Array.from(document.querySelectorAll(q))
    .map((o) => [o.closest(".layer") ? o.closest(".layer").id : "master", o.closest(".knob").dataset.key, o.textContent]), sel);
  assert.ok(texts.length >= 4 * 8 + 6, String(texts.length));
  // A bare number ("72%" aside: "0.26", "5.00", "1.72") names no unit.
  for (const [where, key, text] of texts)
    assert.match(text, /[A-Za-z%]/, where + " " + key + ": " + text);
  assert.match(await page.locator("#layerA .knob[data-key=cutoff] output").textContent(), /^\d+(\.\d+)? k?Hz$/);
  assert.match(await page.locator("#masterKnobs .knob[data-key=motionSpeed] output").textContent(), / cycles\/bar$/);
  // Texts the plug-in gives for stored values: the cutoff's frequency, the sync division's
  // note length, the speed's cycles per bar over the scene's orbit; the stored values stay.
  const replies = await page.evaluate(() => window.__JUCE__.getNativeFunction("getParameterText")([
    { id: "layerACutoff", value: 0.72 }, { id: "layerAResoSyncDiv", value: 5 }, { id: "layerAResoSyncDiv", value: 6 },
    { id: "motionSpeed", value: 1.72 }]));
  assert.deepEqual(replies.map((r) => r.text).slice(0, 3), ["6.90 kHz", "1/4", "1/4T"]);
  assert.match(replies[3].text, /^\d+\.\d{2,} cycles\/bar$/);
  [0.72, 5, 6, 1.72].forEach((v, i) => assert.ok(Math.abs(replies[i].value - v) < 1e-5, JSON.stringify(replies[i])));
  await shot("units");
});

test("a failed call shows its error on the page", async () => {
  // Layer C holds no sound: the plug-in refuses to tune its resonator, and the page says so.
  await page.locator("#layerC .tune").click();
  await page.waitForSelector("#message[data-kind=error]:not([hidden])");
  // What failed and why, in words: no native name, no code.
  assert.equal(await page.locator("#message").textContent(), "The resonator was not tuned: the layer holds no sound");
  await shot("error");
});

test("Space outside text fields goes to the host; inside a field it types", async () => {
  await page.locator("#stage").click({ position: { x: 600, y: 30 } });
  await page.keyboard.press("Space");
  await page.waitForFunction(() => window.nativeCalls.some((c) => c[0] === "forwardSpaceToHost"));
  const before = (await calls("forwardSpaceToHost")).length;
  await page.locator("#genKeywords").focus();
  await page.keyboard.type("a b");
  assert.equal(await page.locator("#genKeywords").inputValue(), "a b");
  assert.equal((await calls("forwardSpaceToHost")).length, before);
});

test("the zoom control resizes the editor window", async () => {
  await page.locator("#zoom").selectOption("0.75");
  assert.deepEqual((await calls("setWindowSize")).pop(), [{ width: 885, height: 600 }]);
  // The test display is 1280 x 800: 0.75 fits; the window follows once the posted step ran.
  let size = "";
  for (let i = 0; i < 50 && size !== "size 885x600"; ++i) {
    size = await editor.command("size", (l) => (l.startsWith("size ") ? l : null));
    await page.waitForTimeout(50);
  }
  assert.equal(size, "size 885x600");
});

const zevirSettings = () => JSON.parse(readFileSync(path.join(home, ".config", "Deze Audio", "zevir_settings.json"), "utf8"));

test("the catalog line shows the catalog and its updates", async () => {
  const chip = page.locator("#catalogStatus");
  await page.waitForSelector("#catalogStatus[data-state=ready]", { timeout: 20000 });
  const status = await page.evaluate(() => window.__JUCE__.getNativeFunction("getCatalogStatus")());
  assert.equal(status.isReady, true);
  assert.equal(status.version, "1");
  assert.match(await chip.textContent(), new RegExp("^" + status.zevirCount.toLocaleString("en-US") + " sounds . " +
                                                    status.zevirPackCount.toLocaleString("en-US") + " packs$"));
  await shot("catalog-ready");

  // The installed version is the service's: nothing to download.
  await page.locator("#catalogUpdate").click();
  // (An earlier test's error may still show for a moment: the line is waited for by its text.)
  await page.waitForFunction(() => document.getElementById("message").textContent === "Catalog is already up to date",
                             null, { timeout: 20000 });
  assert.equal(await page.locator("#message").isHidden(), false);
  assert.deepEqual((await calls("checkCatalogUpdate")).pop(), [false]);

  // Downloaded again on request: the line follows the update, then shows the catalog.
  await page.locator("#settingsOpen").click();
  await page.locator("#catalogRedownload").click();
  assert.deepEqual((await calls("checkCatalogUpdate")).pop(), [true]);
  await page.waitForSelector("#catalogStatus[data-state=updating]", { timeout: 10000 });
  assert.match(await chip.textContent(), /\d+%$/);
  assert.equal(await page.locator("#catalogUpdate").isDisabled(), true);
  await shot("catalog-updating");
  await page.waitForFunction(() => document.getElementById("message").textContent === "Catalog ready", null,
                             { timeout: 60000 });
  await page.waitForSelector("#catalogStatus[data-state=ready]", { timeout: 10000 });
  assert.equal(await page.locator("#catalogUpdate").isDisabled(), false);
  await shot("catalog-downloaded");
});

test("the settings sheet reads and changes the plug-in's settings", async () => {
  const samples = path.join(home, "Documents", "Deze Audio", "Samples");
  writeFileSync(path.join(samples, "Rain_01.wav"), Buffer.alloc(300));
  if (await page.locator("#settings").isVisible())
    await page.locator("#settingsClose").click();
  await page.locator("#settingsOpen").click();
  // The sheet reads the settings anew each time it opens: the new file is counted.
  await page.waitForFunction(() => document.getElementById("samplesStats").textContent === "1 WAV file \u00b7 0.0 MB");
  assert.equal(await page.locator("#samplesFolder").textContent(), samples);
  assert.equal(await page.locator("#luftsMode").inputValue(), "-14");
  assert.equal(await page.locator("#swapSoundStyle").inputValue(), "long_mix");
  assert.equal(await page.locator("#stemDuration").inputValue(), "16");
  assert.equal(await page.locator("#visualLatency").inputValue(), "80");
  // The header's zoom (0.75 since the zoom test) is kept in the settings too.
  assert.equal(zevirSettings().uiZoom, 0.75);

  await page.locator("#luftsMode").selectOption("-18");
  await page.locator("#swapSoundStyle").selectOption("dark_scifi");
  await page.locator("#stemDuration").selectOption("30");
  await page.locator("#visualLatency").evaluate((e) => { e.value = "120"; e.dispatchEvent(new Event("change")); });
  await page.locator("#autoUpdate").check();
  await page.waitForFunction(() => document.getElementById("visualLatencyValue").textContent === "120 ms");
  assert.deepEqual((await calls("setPluginSettings")).slice(-5),
                   [[{ luftsMode: "-18" }], [{ swapSoundStyle: "dark_scifi" }], [{ stemDurationSec: 30 }],
                    [{ visualLatencyMs: 120 }], [{ autoUpdateCatalog: true }]]);
  let saved = {};
  for (let i = 0; i < 50 && saved.visualLatencyMs !== 120; ++i) {
    await page.waitForTimeout(50);
    saved = zevirSettings();
  }
  assert.deepEqual(saved, { luftsMode: "-18", swapSoundStyle: "dark_scifi", uiZoom: 0.75, stemDurationSec: 30,
                            visualLatencyMs: 120 });
  await shot("settings");

  // A cancelled chooser changes nothing and shows no error; a new folder takes the WAVs.
  await editor.command("chooser cancel", (l) => l === "ok" || null);
  await page.locator("#chooseFolder").click();
  await page.waitForFunction(() => window.nativeCalls.filter((c) => c[0] === "selectSamplesDirectory").length === 1);
  await page.waitForTimeout(300);
  assert.equal(await page.locator("#samplesFolder").textContent(), samples);
  assert.equal(await page.locator("#message[data-kind=error]:not([hidden])").count(), 0);

  const chosen = path.join(home, "Chosen Samples");
  mkdirSync(chosen);
  await editor.command("chooser " + chosen, (l) => l === "ok" || null);
  await page.locator("#chooseFolder").click();
  await page.waitForFunction((p) => document.getElementById("samplesFolder").textContent === p, chosen,
                             { timeout: 10000 });
  assert.equal(await page.locator("#samplesStats").textContent(), "1 WAV file \u00b7 0.0 MB");
  assert.match(await page.locator("#message").textContent(), /\(1 file moved\)$/);
  assert.ok(existsSync(path.join(chosen, "Rain_01.wav")));
  assert.ok(!existsSync(path.join(samples, "Rain_01.wav")));
  await shot("samples-folder");
  await page.locator("#settingsClose").click();
  assert.deepEqual(problems, []);
});

test("the page's state comes back in a reopened window and a reopened project", async () => {
  await page.locator("#role").selectOption("drone");
  await page.locator("#scopeTabs button[data-scope=recent]").click();
  // The plug-in holds the page's state once its save has been answered. (Asked from here: a
  // waitForFunction predicate that returns a promise counts as true at once.)
  let held = "";
  for (const until = Date.now() + 10000; Date.now() < until && !held.includes('"scope":"recent"');
       await page.waitForTimeout(100))
    held = String(await page.evaluate(() => window.__JUCE__.getNativeFunction("loadPluginInstanceState")()));
  assert.ok(held.includes('"scope":"recent"'), held);
  const savedText = (await calls("savePluginInstanceState")).pop()[0];
  assert.equal(JSON.parse(savedText).view.role, "drone");

  const expectRestored = async (step) => {
    assert.equal(await page.locator("#role").inputValue(), "drone", step);
    assert.equal(await page.locator("#zoom").inputValue(), "0.75", step);
    assert.ok(await page.locator("#scopeTabs button[data-scope=recent]").evaluate((b) => b.classList.contains("on")), step);
    await shot(step);
  };

  // The window closes and opens again.
  root = await editor.command("reopen", rootLine);
  await page.close();
  await openPage();
  await expectRestored("reopened-window");

  // The host saves the project, the plug-in is gone, and the project opens again.
  const state = path.join(home, "project.state");
  await editor.command("save " + state, (l) => (l.startsWith("saved ") ? l : null));
  await page.close();
  await editor.stop();
  root = await startEditor(["--state", state]);
  await openPage();
  await expectRestored("reopened-project");
  assert.deepEqual(failedRequests, []);
  assert.deepEqual(problems, []);
});

// Lit pixels of a layer's waveform canvas.
const wavePixels = (letter) => page.evaluate((l) => {
  const c = document.querySelector("#layer" + l + " canvas.wave"), d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 90) ++lit;
  return lit;
}, letter);

test("a sound from the browser loads into a layer with its waveform and plays as a preview", async () => {
  // The search is another part's: the page gets its results from a stand-in; loads and
  // previews reach the plug-in, which fetches from the local catalog service.
  const found = [{ id: 7001, title: "Night rain", packTitle: "Weather", audioUrl: serviceUrl + "/sounds/rain.wav" },
                 { id: 7002, title: "Lost sound", audioUrl: serviceUrl + "/sounds/missing.wav" }];
  await page.evaluate((items) => {
    const juce = window.__JUCE__, original = juce.getNativeFunction;
    juce.getNativeFunction = (name) =>
      name === "searchZevirSounds" ? async () => ({ success: true, sounds: items }) : original.call(juce, name);
  }, found);
  await page.locator("#scopeTabs button[data-scope=all]").click();
  await page.waitForSelector("#results li[data-sound-id='7001']");

  await page.locator("#results li[data-sound-id='7001'] button[data-layer='0']").click();
  await page.waitForSelector("#layerA[data-load=ok]", { timeout: 20000 });
  assert.equal(await page.locator("#layerA .title").textContent(), "Night rain");
  assert.ok((await wavePixels("A")) > 2000, "the waveform is drawn");
  const request = (await calls("loadLayerSound")).pop()[0];
  assert.equal(request.layerIndex, 0);
  assert.equal(request.audioUrl, found[0].audioUrl);
  assert.match(await editor.command("layer 0", (l) => (l.startsWith("layer ") ? l : null)), /^layer 1 (4\.000|3\.99\d) 7001$/);
  await shot("layer-loaded");

  // A sound that cannot be fetched: the layer says so and keeps what it had.
  await page.locator("#results li[data-sound-id='7002'] button[data-layer='1']").click();
  await page.waitForSelector("#layerB[data-load=failed]", { timeout: 20000 });
  // What failed and why, in words: the media host's answer.
  assert.match(await page.locator("#message").textContent(),
               /^Layer B: \u201cLost sound\u201d could not be loaded: the media host 127\.0\.0\.1(:\d+)? answered HTTP 404/);
  assert.equal(await page.locator("#layerB .title").textContent(), "Empty");
  await shot("layer-failed");

  // The preview plays at the page's volume and stops.
  await page.locator("#previewVolume").evaluate((input) => {
    input.value = "0.5";
    input.dispatchEvent(new Event("change"));
  });
  await page.locator("#results li[data-sound-id='7001'] button[title=Audition]").click();
  await page.waitForSelector("#previewRow[data-state=playing]", { timeout: 20000 });
  assert.equal(await page.locator("#previewTitle").textContent(), "Night rain");
  assert.equal((await calls("playBrowserAudition")).pop()[0].volume, 0.5);
  assert.equal(await editor.command("preview", (l) => (l.startsWith("preview ") ? l : null)), "preview 1 4.000 0.500");
  await shot("preview-playing");
  // The page shows the stop at once; the plug-in has stopped once it answered the call.
  const stopsBefore = (await calls("stopBrowserAudition")).length;
  await page.locator("#auditionStop").click();
  await page.waitForSelector("#previewRow[data-state=idle]");
  await page.waitForFunction((n) => {
    const stops = window.nativeCalls.filter((c) => c[0] === "stopBrowserAudition");
    return stops.length > n && stops[n].length > 2;
  }, stopsBefore, { timeout: 30000 });
  assert.match(await editor.command("preview", (l) => (l.startsWith("preview ") ? l : null)), /^preview 0 /);

  // A reopened window draws the loaded layer's waveform and keeps the preview volume.
  try {
    await pageUntil(page, async () => {
      const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
      return typeof text === "string" && text.includes('"previewVolume":0.5') && text.includes('"soundId":"7001"');
    }, null, { timeout: 30000 });
  } catch (e) {
    // What the plug-in holds, what the page would save and every failed call it showed.
    const seen = await page.evaluate(async () => ({
      stored: await window.__JUCE__.getNativeFunction("loadPluginInstanceState")(),
      page: JSON.stringify(window.zevirPage.saved()),
      errors: window.zevirPage.errors(),
      // The preview volume of every save the page sent, in order.
      sent: window.nativeCalls.filter((c) => c[0] === "savePluginInstanceState")
        .map((c) => { try { return [JSON.parse(c[1][0]).view.previewVolume, c[1][1], c[2]]; } catch (x) { return String(c[1][0]).slice(0, 40); } })
    }));
    throw new Error(e.message + "; " + JSON.stringify(seen));
  }
  root = await editor.command("reopen", rootLine);
  await page.close();
  await openPage();
  assert.equal(await page.locator("#layerA .title").textContent(), "Night rain");
  assert.ok((await wavePixels("A")) > 2000, "the saved waveform is drawn again");
  assert.equal(await page.locator("#previewVolume").inputValue(), "0.5");
  await shot("layer-reopened");
});

test("a window still opening while another is used never writes its older state over the newer one", async () => {
  // A second window reads the state, then waits for its catalog's answer (the answer that
  // starts its first search and save) while the first window changes the preview volume.
  let release;
  const held = new Promise((r) => { release = r; });
  const second = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  second.on("pageerror", (e) => problems.push(e.message));
  await second.route((url) => url.pathname.endsWith("/__bridge__/call/getCatalogStatus"), async (route) => {
    await held;
    await route.continue();
  });
  await second.goto(root + "index.html?v=2.2.3_e2e");
  await second.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  assert.equal(await second.locator("#previewVolume").inputValue(), await page.locator("#previewVolume").inputValue());

  await page.locator("#previewVolume").evaluate((input) => {
    input.value = "0.3";
    input.dispatchEvent(new Event("change"));
  });
  const stored = () => page.evaluate(() => window.__JUCE__.getNativeFunction("loadPluginInstanceState")());
  await pageUntil(page, async () => (await window.__JUCE__.getNativeFunction("loadPluginInstanceState")()).includes('"previewVolume":0.3'),
                  null, { timeout: 30000 });

  // The second window's first save is refused as stale; it shows the newer state instead.
  release();
  await second.waitForFunction(() => document.querySelector("#previewVolume").value === "0.3", null, { timeout: 30000 })
    .catch(async (e) => {
      const seen = await second.evaluate(() => ({ shown: document.querySelector("#previewVolume").value,
                                                  saved: window.zevirPage.saved().view.previewVolume,
                                                  errors: window.zevirPage.errors(),
                                                  catalog: document.querySelector("#catalogChip, .catalogChip") &&
                                                           document.querySelector("#catalogChip, .catalogChip").textContent }));
      throw new Error(e.message + "; " + JSON.stringify(seen) + "; stored " + (await stored()).match(/"previewVolume":[0-9.]+/));
    });
  assert.match(await stored(), /"previewVolume":0\.3/);
  const errors = await second.evaluate(() => window.zevirPage.errors());
  assert.ok(!errors.some((e) => e.startsWith("savePluginInstanceState")), "the stale save showed as a failure: " + errors);
  await second.close();
});

test("the search pane searches the catalog through the plug-in", async () => {
  // The home's catalog (made in before()) holds ambience sounds with the browser's texts.
  const lastRequest = async () => (await calls("searchZevirSounds")).pop()[0];
  // The summary's count is set again when the reply has been shown.
  const answered = async (click) => {
    await page.evaluate(() => { delete document.getElementById("resultCount").dataset.total; });
    await click();
    await page.waitForFunction(() => document.getElementById("resultCount").dataset.total !== undefined, null,
                               { timeout: 20000 });
  };
  const submit = () => answered(() => page.locator("#searchForm button[type=submit]").click());
  const titles = () => page.locator("#results li[data-sound-id] .name").allTextContents();

  await answered(() => page.locator("#scopeTabs button[data-scope=all]").click());
  for (const id of ["role", "mood", "style", "type"])
    await page.locator("#" + id).selectOption("");
  await page.locator("#sort").selectOption("popular");

  // A rare word: every sound shown carries it and the count says how many there are.
  await page.locator("#query").fill("Glacier");
  await submit();
  await page.waitForSelector("#results li[data-sound-id]", { timeout: 20000 });
  assert.deepEqual(await lastRequest(), { page: 1, limit: 14, sort: "popular", query: "Glacier" });
  const rare = await titles();
  assert.ok(rare.length > 0 && rare.every((t) => t.includes("Glacier")), rare.join());
  assert.equal(await page.locator("#resultCount").getAttribute("data-total"), String(rare.length));
  assert.ok(await page.locator("#nextPage").isDisabled());
  await shot("search-text");

  // Role, type and the long-form switch travel as the plug-in reads them; the pager moves on.
  await page.locator("#query").fill("");
  await page.locator("#role").selectOption("nature");
  await page.locator("#type").selectOption("loop");
  await page.locator("#longOnly").check();
  await submit();
  assert.deepEqual(await lastRequest(), { page: 1, limit: 14, sort: "popular", role: "nature", type: "loop",
                                          longFormOnly: true });
  // The page of 14 is thinned to its long-form sounds; the pager still moves on.
  const thinned = (await titles()).length;
  assert.ok(thinned >= 4 && thinned <= 14, String(thinned));
  assert.ok(!(await page.locator("#nextPage").isDisabled()));
  await answered(() => page.locator("#nextPage").click());
  assert.equal(await page.locator("#pageNo").textContent(), "2");
  assert.equal((await lastRequest()).page, 2);
  assert.ok(!(await page.locator("#prevPage").isDisabled()));
  await shot("search-role");

  // A shuffle sends a seed, and its pages keep it.
  await page.locator("#longOnly").uncheck();
  await page.locator("#sort").selectOption("shuffle");
  await submit();
  const shuffled = await lastRequest();
  assert.equal(shuffled.sort, "shuffle");
  assert.ok(Number.isInteger(shuffled.seed) && shuffled.seed >= 0 && shuffled.seed < 1000000, JSON.stringify(shuffled));
  await answered(() => page.locator("#nextPage").click());
  assert.equal((await lastRequest()).seed, shuffled.seed);
  await shot("search-shuffle");

  // An auditioned sound joins the "Recent" scope, which lists its sounds in their order.
  await page.locator("#sort").selectOption("popular");
  await page.locator("#longOnly").uncheck();
  const first = await page.locator("#results li[data-sound-id]").first();
  const auditioned = Number(await first.getAttribute("data-sound-id"));
  await first.locator("button[title=Audition]").click();
  await answered(() => page.locator("#scopeTabs button[data-scope=recent]").click());
  const scoped = await lastRequest();
  assert.equal(scoped.ids[0], auditioned);
  assert.equal(scoped.sort, "preserve");
  assert.equal(Number(await page.locator("#results li[data-sound-id]").first().getAttribute("data-sound-id")), auditioned);
  await page.waitForFunction(() => window.nativeCalls.some((c) => c[0] === "getZevirScopeStats"));
  assert.equal((await calls("getZevirScopeStats")).pop()[0].recentIds[0], auditioned);

  // The pack list, and one pack's sounds.
  await page.locator("#scopeTabs button[data-scope=packs]").click();
  await page.waitForFunction(() => document.querySelectorAll("#results li[data-sound-id]").length > 0 &&
                                   window.nativeCalls.some((c) => c[0] === "searchZevirPacks"), null, { timeout: 20000 });
  await shot("packs");
  await answered(() => page.locator("#results li[data-sound-id]").first().click());
  assert.equal((await calls("getPackSoundsSummary")).length, 1);
  assert.ok(await page.locator("#results li[data-sound-id] button[title=Audition]").count() > 0);
  await shot("pack-sounds");

  // The pane's choices are part of the page's saved state.
  await pageUntil(page, async () => {
    const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
    return typeof text === "string" && text.includes('"scope":"packs"') && text.includes('"role":"nature"') &&
           text.includes('"recentIds":[');
  }, null, { timeout: 10000 });
  assert.deepEqual(problems, []);
});

test("the generator fills the unlocked layers with one batch load", async () => {
  // The page's layers as the plug-in holds them: "layer <loaded> <seconds> <sound id>".
  const layerIds = async () => {
    const ids = [];
    for (let i = 0; i < 4; ++i)
      ids.push((await editor.command("layer " + i, (l) => (l.startsWith("layer ") ? l : null))).split(" ")[3]);
    return ids;
  };
  const loaded = (letters) => page.waitForFunction((ls) => ls.every((l) =>
    document.getElementById("layer" + l).dataset.load === "ok"), letters, { timeout: 30000 });
  await page.evaluate(() => ["A", "B", "C", "D"].forEach((l) => { delete document.getElementById("layer" + l).dataset.load; }));

  await page.locator("#genMood").selectOption("lofi_vinyl");
  await page.locator("#genGenre").selectOption("");
  await page.locator("#genKeywords").fill("");
  await page.locator("#generate").click();
  await loaded(["A", "B", "C", "D"]);
  const [request] = (await calls("generateSoundscape")).pop();
  assert.equal(request.mood, "lofi_vinyl");
  assert.equal(request.genre, "all");
  assert.deepEqual(request.lockedLayers, [false, false, false, false]);
  assert.equal(request.targetLayer, undefined);

  // One batch load of four layers, each passing its fallbacks on; the plug-in holds them.
  const batches = await calls("loadSceneLayersBatch");
  assert.equal(batches.length, 1);
  const batch = batches[0][0];
  assert.deepEqual(batch.map((r) => r.layerIndex), [0, 1, 2, 3]);
  for (const r of batch) {
    assert.ok(Array.isArray(r.fallbacks) && r.fallbacks.length <= 5, JSON.stringify(r).slice(0, 300));
    assert.ok(r.fallbacks.every((f) => f.id && f.audioUrl.startsWith(serviceUrl)), JSON.stringify(r.fallbacks));
  }
  const first = await layerIds();
  assert.deepEqual(first, batch.map((r) => r.id));
  for (const letter of ["A", "B", "C", "D"])
    assert.ok((await wavePixels(letter)) > 2000, "layer " + letter + " shows its waveform");
  // The lofi profile's settings reached the engine: the master's, layer A's resonator (chord
  // preset, scale, Q and wave depth), every filled layer's mode and layer D's bar sync.
  const mood = await page.evaluate(() => window.__JUCE__.getNativeFunction("generateSoundscape")({
    mood: "lofi_vinyl", genre: "all", lockedLayers: [true, true, true, true] }).then((r) => r.moodProfile));
  const near = (a, b) => Math.abs(a - b) < 1e-3;
  await page.waitForFunction(async (m) => {
    const s = await window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")(), a = s.layers[0];
    return Math.abs(s.tapeAge - m.tapeAge) < 1e-3 && a.chordPreset === m.chordPresetA && a.scaleMode === m.scaleModeA &&
           Math.abs(a.resonatorQ - m.resonatorQA) < 1e-3 && Math.abs(a.waveDepth - m.waveDepthA) < 1e-3 &&
           ["A", "B", "C", "D"].every((l, i) => s.layers[i].engineMode === m["engine" + l]) &&
           s.layers[3].barSyncMode === m.barSyncD;
  }, mood, { timeout: 20000 });
  const tape = await page.evaluate(() => window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")());
  assert.ok(near(tape.tapeAge, 0.58), String(tape.tapeAge));
  assert.deepEqual([tape.layers[0].chordPreset, tape.layers[0].scaleMode], [1, 3]);
  assert.ok(near(tape.layers[0].resonatorQ, 2.8) && near(tape.layers[0].waveDepth, 0.18), JSON.stringify(tape.layers[0]).slice(0, 200));
  await shot("generated");
  // The generated sounds joined the browser's "Owned" scope.
  const owned = await page.evaluate(() => window.zevirPage.saved().view.ownedIds.slice(0, 4).map(String));
  assert.deepEqual(owned.slice().sort(), first.slice().sort());

  // Layers A and B locked: only C and D are asked for, and they get other sounds.
  await page.locator("#genLocks button[data-layer='0']").click();
  await page.locator("#genLocks button[data-layer='1']").click();
  await page.evaluate(() => ["C", "D"].forEach((l) => { delete document.getElementById("layer" + l).dataset.load; }));
  await page.locator("#generate").click();
  await loaded(["C", "D"]);
  const [second] = (await calls("generateSoundscape")).pop();
  assert.deepEqual(second.lockedLayers, [true, true, false, false]);
  assert.deepEqual(second.excludeIds.map(String).sort(), first.slice().sort());
  const secondBatch = (await calls("loadSceneLayersBatch")).pop()[0];
  assert.deepEqual(secondBatch.map((r) => r.layerIndex), [2, 3]);
  const after = await layerIds();
  assert.deepEqual(after.slice(0, 2), first.slice(0, 2));
  assert.ok(after[2] !== first[2] && after[3] !== first[3], JSON.stringify([first, after]));
  await shot("generated-locked");

  // One layer's own button asks for that layer alone and changes that layer only: the master
  // keeps the values a person set (the mood's shimmer, tape and width went to the master
  // before). The locks are part of the saved state.
  const snapshot = () => page.evaluate(() => window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")());
  await page.evaluate(() => window.__JUCE__.getNativeFunction("updateMasterParams")(
    { shimmerMix: 0.2, tapeAge: 0.29, stereoWidth: 1.15, orbitBars: 3 }));
  const masterOf = (s) => [s.shimmerMix, s.tapeAge, s.stereoWidth, s.orbitBars, s.orbitShape, s.reverbMode];
  const masterBefore = masterOf(await snapshot());
  assert.ok(near(masterBefore[0], 0.2) && near(masterBefore[1], 0.29) && near(masterBefore[2], 1.15), String(masterBefore));
  const masterCalls = (await calls("updateMasterParams")).length;
  await page.evaluate(() => { delete document.getElementById("layerB").dataset.load; });
  await page.locator("#layerB .regenerate").click();
  await loaded(["B"]);
  await pageUntil(page, async () => !document.getElementById("generator").dataset.state, null, { timeout: 20000 });
  assert.deepEqual(masterOf(await snapshot()), masterBefore);
  assert.equal((await calls("updateMasterParams")).length, masterCalls, "the layer's button sent no master values");
  const [own] = (await calls("generateSoundscape")).pop();
  assert.equal(own.targetLayer, 1);
  assert.deepEqual(own.lockedLayers, [true, false, false, false]);
  assert.deepEqual((await calls("loadSceneLayersBatch")).pop()[0].map((r) => r.layerIndex), [1]);
  assert.notEqual((await layerIds())[1], first[1]);
  await shot("generated-layer");
  await pageUntil(page, async () => {
    const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
    return typeof text === "string" && text.includes('"genLocked":[true,true,false,false]') &&
           text.includes('"genMood":"lofi_vinyl"');
  }, null, { timeout: 10000 });
  assert.equal(await page.locator("#message[data-kind=error]:not([hidden])").count(), 0);
  assert.deepEqual(problems, []);
});
