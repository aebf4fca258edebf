// The engine controls and user scenes of the "Deze Zevir" page in a real browser against a
// real editor (tools/editor_host/ZevirEditorHost.cpp, its own process on a private X display):
// each control is used as a person uses it and the engine's scene, read through the same
// bridge, shows the change; scene files are checked on disk in the sandboxed home. The tests
// run in order on one editor; each step leaves a screenshot "zevir-scenes-<step>.png".
//
//   ZEVIR_EDITOR_HOST=<build>/tools/zevir_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test zevir.scenes.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, holdScriptsUntilStateRead, openBrowser, startProcess } from "./loops-env.mjs";

let home, env, editor, root, browser, page, scenes, bridgeCalls = [];
const problems = [];
const failedRequests = [];

const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "zevir-scenes-" + step + ".png") });
}

// `lateModules`: the modules after the page's main script arrive only once the plug-in has
// answered the page's read of its state.
async function openPage({ lateModules = false } = {}) {
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  if (lateModules)
    await holdScriptsUntilStateRead(page, /\/js\/(scenes|layer-settings|generator|downloads|drag-out)\.js/);
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("requestfailed", (r) => {
    if (!r.url().includes("/__bridge__/events")) failedRequests.push(r.url() + " " + (r.failure() || {}).errorText);
  });
  page.on("response", (r) => { if (r.status() >= 400) failedRequests.push(r.url() + " " + r.status()); });
  // Each native call the page makes, from its first, with the state of its answer.
  bridgeCalls = [];
  const callName = (r) => { const m = /__bridge__\/call\/([^?]+)/.exec(r.url()); return m && decodeURIComponent(m[1]); };
  page.on("request", (r) => { const n = callName(r); if (n) bridgeCalls.push({ n, r, state: "asked" }); });
  const answered = (state) => (r) => { const c = bridgeCalls.find((c) => c.r === r); if (c) c.state = state; };
  page.on("requestfinished", answered("answered"));
  page.on("requestfailed", answered("failed"));
  await page.goto(root + "index.html?v=2.2.3_e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  await page.evaluate(() => {
    const juce = window.__JUCE__, original = juce.getNativeFunction;
    window.nativeCalls = [];
    juce.getNativeFunction = (name) => {
      const fn = original.call(juce, name);
      return (...args) => { window.nativeCalls.push([name, args]); return fn(...args); };
    };
  });
}

const calls = (name) => page.evaluate((n) => window.nativeCalls.filter((c) => c[0] === n).map((c) => c[1]), name);

// The engine's scene as the plug-in holds it, through the page's own bridge.
const engine = () => page.evaluate(() => window.__JUCE__.getNativeFunction("getEngineSceneSnapshot")());

// A bound for a hang, not a duration: beside a stress of every core a reopened page took
// more than 5 s to show the engine's controls.
async function until(check, what, ms = 30000, describe = null) {
  for (const end = Date.now() + ms; Date.now() < end; await page.waitForTimeout(50))
    if (await check()) return;
  assert.fail("timed out: " + what + (describe ? "; " + JSON.stringify(await describe()) : ""));
}

// What a reopened page shows and what it asked the plug-in, for a step that timed out.
async function reopenedPage() {
  const shown = await page.evaluate(() => {
    const reverb = document.getElementById("reverbMode"), message = document.getElementById("message");
    return { reverb: reverb.value, reverbChoices: reverb.options.length,
             message: message.hidden ? "" : message.textContent };
  });
  shown.calls = bridgeCalls.map((c) => c.n + (c.state === "answered" ? "" : " (" + c.state + ")"));
  let engineReverb = null;
  try { engineReverb = (await engine()).reverbMode; } catch (e) { engineReverb = "unread: " + e.message; }
  return { ...shown, engineReverb, problems, failedRequests };
}

const layer = (letter) => page.locator("#layer" + letter);

before(async () => {
  assert.ok(process.env.ZEVIR_EDITOR_HOST, "ZEVIR_EDITOR_HOST must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "zevir-scenes-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));
  env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache"),
          TZ: "UTC0" };
  scenes = path.join(home, "Documents", "Deze Audio", "Zevir");
  editor = startProcess(process.env.ZEVIR_EDITOR_HOST, [], env);
  root = await editor.next(rootLine);
  browser = await openBrowser(home);
  await openPage();
});

after(async () => {
  await cleanUp();
  rmSync(home, { recursive: true, force: true });
});

test("the page shows the engine's chain and controls and still fits the window", async () => {
  // No catalog and its host unreachable: the page says so in words, in full view.
  await page.waitForFunction(() => /^There is no sound catalog, so search and Generate find nothing: ./
                                     .test(document.getElementById("message").textContent), null, { timeout: 20000 });
  const cut = await page.evaluate(() => {
    const m = document.getElementById("message"), box = m.getBoundingClientRect();
    return m.hidden || m.scrollWidth > m.clientWidth + 1 || m.scrollHeight > m.clientHeight + 1 || box.left < 0 ||
           box.right > window.innerWidth;
  });
  assert.equal(cut, false, "the catalog's message is fully visible");
  assert.equal(await page.locator("#catalogStatus").getAttribute("data-state"), "failed");
  await shot("opened");
  assert.deepEqual(failedRequests, []);
  assert.deepEqual(problems, []);
  const chips = await layer("A").locator(".fx .unit").allTextContents();
  assert.deepEqual(chips, ["Gravity", "Corrode", "Fracture", "Reso", "Vortex", "Void"]);
  for (const letter of ["A", "B", "C", "D"])
    for (const cls of [".mode", ".fire", ".tune"])
      assert.equal(await layer(letter).locator(".head " + cls).count(), 1, letter + cls);
  const fit = await page.evaluate(() => ({ h: document.documentElement.scrollHeight, w: document.documentElement.scrollWidth }));
  assert.ok(fit.h <= 800 && fit.w <= 1180, JSON.stringify(fit));
  // Every control lies inside its panel.
  const outside = await page.evaluate(() => {
    const bad = [];
    document.querySelectorAll(".layer .head > *, .fx > *, .masterRow > *, .scenes > *, .padTools > *").forEach((e) => {
      const box = e.getBoundingClientRect(), panel = e.closest(".layer, .panel").getBoundingClientRect();
      if (box.right > panel.right + 0.5 || box.bottom > panel.bottom + 0.5) bad.push(e.className || e.id || e.tagName);
    });
    return bad;
  });
  assert.deepEqual(outside, []);
});

test("a layer's mode, scatter shot and tuning reach the engine; a refused tuning shows its error", async () => {
  await layer("B").locator(".head .mode").selectOption("2");
  await until(async () => (await engine()).layers[1].engineMode === 2, "engine mode of B");

  await layer("A").locator(".head .fire").click();
  await until(async () => (await calls("triggerLayerScatter")).length === 1, "scatter call");
  assert.deepEqual((await calls("triggerLayerScatter"))[0], [0]);

  await layer("A").locator(".head .tune").click();
  // What failed and why, in words (no native name, no code).
  await page.waitForFunction(() => document.getElementById("message").textContent ===
                                   "The resonator was not tuned: the layer holds no sound", null, { timeout: 10000 });
  await shot("layer-controls");
});

test("the selected effect unit switches on, mixes and moves earlier in the chain", async () => {
  const fx = layer("A").locator(".fx");
  await fx.locator(".unit[data-unit='3']").click();
  assert.ok(await fx.locator(".unit[data-unit='3']").evaluate((e) => e.classList.contains("sel")));
  await fx.locator(".power").click();
  await until(async () => (await engine()).layers[0].vortex.enabled === true, "vortex on");
  assert.deepEqual((await calls("setLayerFxBulk")).pop(), [0, { vortex: { enabled: true } }]);

  await fx.locator(".mix").evaluate((e) => { e.value = "0.3"; e.dispatchEvent(new Event("change")); });
  await until(async () => Math.abs((await engine()).layers[0].vortex.mix - 0.3) < 1e-6, "vortex mix");
  assert.deepEqual((await calls("setLayerFxParam")).pop(), [0, "vortex", "mix", 0.3]);

  await fx.locator(".earlier").click();
  await until(async () => JSON.stringify((await engine()).layers[0].fxOrder) === "[4,2,1,3,0,5]", "chain order");
  // The page redraws the chain from the native's reply, which can come after the engine has
  // the new order: wait for the drawing too.
  const shown = ["Gravity", "Corrode", "Fracture", "Vortex", "Reso", "Void"];
  await until(async () => JSON.stringify(await fx.locator(".unit").allTextContents()) === JSON.stringify(shown),
              "chain shown");
  assert.deepEqual(await fx.locator(".unit").allTextContents(), shown);
  await shot("effects");
});

test("the master's reverb, orbit figure, sync and gate reach the engine", async () => {
  await page.locator("#reverbMode").selectOption("2");
  await page.locator("#orbitShape").selectOption("3");
  await page.locator("#syncToHost").click();
  await page.locator("#midiGate").click();
  await until(async () => {
    const s = await engine();
    return s.reverbMode === 2 && s.orbitShape === 3 && s.syncToHost === false && s.midiGateMode === true;
  }, "master values");
  // The buttons follow the plug-in's answer, which may come a moment after the engine moved.
  await page.waitForFunction(() => document.querySelector("#midiGate").classList.contains("on") &&
                                   !document.querySelector("#syncToHost").classList.contains("on"), null, { timeout: 10000 });
  await page.locator("#midiGate").click();
  await until(async () => (await engine()).midiGateMode === false, "gate off");
  await shot("master");
});

test("a scene is saved, listed, loaded with a revert, and deleted", async () => {
  await page.locator("#sceneName").fill("Night Rain");
  await page.locator("#sceneSave").click();
  const file = path.join(scenes, "Night Rain.vbaurev");
  await until(async () => existsSync(file), "the scene file");
  const text = readFileSync(file, "utf8");
  assert.ok(!text.includes("\n"), "one line");
  const stored = JSON.parse(text);
  assert.equal(stored.name, "Night Rain");
  assert.equal(stored.reverbMode, 2);
  assert.match(stored.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  await until(async () => (await page.locator("#sceneList option").count()) === 2, "the listed scene");
  assert.equal(await page.locator("#sceneList").inputValue(), file);
  await shot("saved");

  // The engine moves on; loading the scene brings its reverb back, revert undoes the load.
  await page.locator("#reverbMode").selectOption("4");
  await until(async () => (await engine()).reverbMode === 4, "reverb 4");
  // The just-saved scene stays chosen: Load loads it.
  await page.locator("#sceneLoad").click();
  await until(async () => (await engine()).reverbMode === 2, "the loaded scene's reverb");
  // The page shows the engine once the load's reply is in: it reads the engine again.
  await until(async () => (await page.locator("#reverbMode").inputValue()) === "2", "the page shows the loaded reverb");
  assert.deepEqual((await calls("loadLocalScene")).pop(), [file]);
  await page.locator("#sceneRevert").click();
  await until(async () => (await engine()).reverbMode === 4, "reverted");
  await until(async () => (await page.locator("#reverbMode").inputValue()) === "4", "the page shows the revert");
  assert.deepEqual(await calls("applyScenePresetObject").then((c) => c.length), 1);
  await shot("loaded-reverted");

  assert.equal(await page.locator("#sceneList").inputValue(), file);
  await page.locator("#sceneDelete").click();
  await until(async () => !existsSync(file), "the file deleted");
  await until(async () => (await page.locator("#sceneList option").count()) === 1, "the list emptied");
  assert.deepEqual(failedRequests, []);
  assert.deepEqual(problems, []);
});

test("a scene with a value that is no finite number loads with the correction named; a file that is no scene is refused",
     async () => {
  const message = () => page.evaluate(() => document.getElementById("message").textContent);
  const masterOf = (s) => ({ masterVolume: s.masterVolume, tapeAge: s.tapeAge, shimmerMix: s.shimmerMix,
                             stereoWidth: s.stereoWidth, reverbMode: s.reverbMode, orbitShape: s.orbitShape });
  const notAScene = path.join(scenes, "Not A Scene.vbaurev"), huge = path.join(scenes, "Huge.vbaurev");
  writeFileSync(notAScene, JSON.stringify({ name: "Not A Scene", recipe: [1, 2] }));
  // 1e999 is a JSON number no double holds (JSON.stringify cannot write it).
  writeFileSync(huge, '{"name": "Huge", "masterVolume": 1e999, "tapeAge": 0.3}');
  // Saving a scene lists the folder again.
  await page.locator("#sceneName").fill("Anchor");
  await page.locator("#sceneSave").click();
  await until(async () => (await page.locator("#sceneList option").count()) === 4, "the three scenes listed");
  const before = masterOf(await engine());

  await page.locator("#sceneList").selectOption(notAScene);
  await page.locator("#sceneLoad").click();
  await page.waitForFunction(() => /Not A Scene\u201d was not loaded: .*no scene/.test(document.getElementById("message").textContent),
                             null, { timeout: 10000 });
  assert.deepEqual(masterOf(await engine()), before, "nothing changed");
  await shot("not-a-scene");

  await page.locator("#sceneList").selectOption(huge);
  await page.locator("#sceneLoad").click();
  await until(async () => Math.abs((await engine()).tapeAge - 0.3) < 1e-6, "the scene's other values applied");
  await page.waitForFunction(() => /with corrections/.test(document.getElementById("message").textContent), null,
                             { timeout: 10000 });
  const text = await message();
  assert.match(text, /masterVolume \(not a finite number\) \u2192 /, text);
  const after = await engine();
  assert.equal(after.masterVolume, before.masterVolume, "the output kept its value, not its maximum");
  await shot("non-finite-corrected");

  for (const file of [notAScene, huge, path.join(scenes, "Anchor.vbaurev")])
    rmSync(file, { force: true });
});

test("a reopened window shows the engine's controls and the page's selected unit", async () => {
  root = await editor.command("reopen", rootLine);
  await page.close();
  // Its later modules arrive after the saved state (seen on a loaded machine): they still show
  // what the engine and the saved state hold.
  await openPage({ lateModules: true });
  await until(async () => (await page.locator("#reverbMode").inputValue()) === "4", "reverb shown", 30000,
              reopenedPage);
  assert.equal(await layer("B").locator(".head .mode").inputValue(), "2");
  assert.ok(await layer("A").locator(".fx .unit[data-unit='3']").evaluate((e) => e.classList.contains("sel") &&
                                                                              e.classList.contains("on")));
  assert.deepEqual(await layer("A").locator(".fx .unit").allTextContents(),
                   ["Gravity", "Corrode", "Fracture", "Vortex", "Reso", "Void"]);
  await shot("reopened");
  assert.deepEqual(problems, []);
});
