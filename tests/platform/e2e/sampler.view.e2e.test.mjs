// The sampler page as its window's size, its scripts' timing and its catalog's counting meet
// it, in headless chromium and in the plug-in's own web view, against a real editor
// (tools/sampler_editor_host) with a generated catalog:
// - a page whose main script arrives 3 s late, opened while the host plays, still lights its
//   transport (the engine pushes only when something changes);
// - the header never shows a stand-in count: "Counting the catalog…" until the counts are in,
//   then the catalog's own;
// - at each zoom the settings offer (0.75 to 1.5 in steps of 0.05), with the patch and
//   settings sheets and the panel of every parameter, each control lies in the window and is
//   what a press at its centre reaches (the keyboard too while the panel is open), and each
//   knob's name is read whole and unlike its group's others; the web view's window takes the
//   smallest, base and largest size and a press on layer B's "Mute" there reaches the engine;
//   there, after a list is picked from with the keyboard, the first press on the mod wheel and
//   on "⇩ MIDI" acts.
// Screenshots "sampler-view-<step>.png" go to the test artifacts.
//
//   SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a -s "-screen 0 1900x1300x24" node --test <this file>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";
import { knobNameProblems, unreachableControls } from "./page-layout.mjs";
import { windowAt, xPointer } from "./x-pointer.mjs";

const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);
let base, catalogFile, browser;
const problems = [];

async function until(check, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < end, "timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// An editor on a home of its own with the generated catalog.
async function startEditor(name, args) {
  const home = mkdtempSync(path.join(base, name + "-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  execFileSync("cp", [catalogFile, path.join(maker, "Cache", "catalog.db")]);
  writeFileSync(path.join(maker, "Cache", "catalog_version.json"), JSON.stringify({ version: "1" }));
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  const editor = startProcess(process.env.SAMPLER_EDITOR_HOST, args, env);
  return { editor, home, root: await editor.next(rootLine) };
}

// The page, with its engine pushes heard from the bridge's first moment (before any of the
// page's scripts) and every text the catalog line shows noted. `lateMain` holds js/sampler.js
// back for that many milliseconds.
async function openPage(root, { lateMain = 0 } = {}) {
  const page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    window.e2e = { pushes: [], catalogTexts: [] };
    let juce;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value;
        value.backend.addEventListener("hostStateChange", (s) => window.e2e.pushes.push(s));
      },
    });
    new MutationObserver(() => {
      const line = document.getElementById("catalogStatus");
      const texts = window.e2e.catalogTexts;
      if (line && texts[texts.length - 1] !== line.textContent) texts.push(line.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  if (lateMain)
    await page.route("**/js/sampler.js", async (route) => {
      await new Promise((r) => setTimeout(r, lateMain));
      await route.continue();
    });
  await page.goto(root + "index.html?v=e2e");
  await page.waitForFunction(() => window.samplerPage && document.querySelector("#patchName").textContent !== "—",
                             null, { timeout: 60000 });
  return page;
}

const shot = (page, step) => page.screenshot({ path: path.join(artifacts, "sampler-view-" + step + ".png") });
const native = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__JUCE__.getNativeFunction(n)(...a), [name, args]);

before(async () => {
  for (const name of ["SAMPLER_EDITOR_HOST", "MAKE_CATALOG"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  base = mkdtempSync(path.join(tmpdir(), "sampler-view-e2e-"));
  catalogFile = path.join(base, "catalog.db");
  execFileSync(process.env.MAKE_CATALOG, ["--out", catalogFile, "--sounds", "3000", "--tonal-one-shots",
                                          "--browser-texts"]);
  browser = await openBrowser(base);
});

after(async () => {
  await cleanUp();
  execFileSync("rm", ["-rf", base]);
});

test("a main script that comes late still lights the transport of a playing host; the header counts before it shows a count",
     { timeout: 300000 }, async () => {
  const { root } = await startEditor("late", ["--transport"]);
  const page = await openPage(root, { lateMain: 3000 });
  await page.waitForFunction(() => document.getElementById("transport").classList.contains("on"), null,
                             { timeout: 60000 }).catch(async (e) => {
    const seen = await page.evaluate(() => ({ pushes: window.e2e.pushes.map((s) => !!s.hostIsPlaying),
                                              light: document.getElementById("transport").className }));
    throw new Error(e.message + "; pushes seen (host playing in each): " + JSON.stringify(seen));
  });
  await shot(page, "late-script");

  // The catalog line: never the stand-in figure, and in the end the catalog's own count.
  await page.waitForFunction(() => / packs · v/.test(document.querySelector("#catalogStatus").textContent), null,
                             { timeout: 60000 });
  const status = await native(page, "getCatalogStatus");
  assert.equal(status.counting, false);
  const texts = await page.evaluate(() => window.e2e.catalogTexts);
  assert.ok(!texts.some((t) => /39440/.test(t)), "a stand-in count was shown: " + JSON.stringify(texts));
  assert.match(texts[texts.length - 1], new RegExp("^" + status.tonalCount + " sounds · " + status.packCount + " packs"));
  assert.ok(status.tonalCount !== 39440 && status.tonalCount > 0);
  // It reads whole in its pane, a second line where one does not hold it.
  assert.equal(await page.$eval("#catalogStatus", (e) => {
    const pane = e.closest(".catalog-search").getBoundingClientRect(), b = e.getBoundingClientRect();
    return e.scrollWidth <= e.clientWidth && b.left >= pane.left && b.right <= pane.right && b.bottom <= pane.bottom;
  }), true, "the catalog's status reads whole");
  await page.close();
  assert.deepEqual(problems, []);
});

test("every zoom shows every control within the window, with the sheets and the panel of every parameter",
     { timeout: 600000 }, async () => {
  const { root, home } = await startEditor("zoom", ["--play"]);
  const page = await openPage(root);
  // The sizes the settings' zoom gives (the window's rule: the height follows at 1.475).
  const sizes = [];
  for (let z = 0.75; z <= 1.5001; z += 0.05) {
    const width = Math.round(1180 * z);
    sizes.push([width, Math.max(600, Math.round(width / 1.475))]);
  }
  const press = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { delay: 120 });
  };
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(200);
    const where = width + "x" + height;
    assert.deepEqual(await unreachableControls(page), [], "the panel at " + where);
    assert.deepEqual(await knobNameProblems(page), [], "the knobs at " + where);
    const pictured = width === 885 || width === 1180 || width === 1770;
    if (pictured) await shot(page, where);
    // A sheet and the panel lie over the layers and synth panels: their own controls are in
    // reach, and so is the keyboard below them.
    for (const [name, opener, closer, part] of [["patches", "#patchesOpen", "#sheetClose", ".sheet"],
                                                ["settings", "#settingsOpen", "#sheetClose", ".sheet"],
                                                ["parameters", "#allParams", ".kit-params-close", ".kit-params"]]) {
      await press(opener);
      await page.waitForTimeout(250);
      assert.deepEqual(await unreachableControls(page, part), [], "the " + name + " at " + where);
      assert.deepEqual(await unreachableControls(page, ".performance"), [], "the keyboard under the " + name + " at " + where);
      assert.deepEqual(await knobNameProblems(page), [], "the " + name + "' knobs at " + where);
      if (pictured) await shot(page, where + "-" + name);
      await press(closer);
    }
  }

  // The panel of every parameter leaves the keyboard playable: a key pressed under it plays.
  await page.setViewportSize({ width: 1180, height: 800 });
  await press("#allParams");
  const key = page.locator("#keyboard .key.white").nth(3);
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.8);
  await page.mouse.down();
  await until(async () => /\bdown\b/.test(await key.getAttribute("class")), "a key played under the open panel");
  await page.mouse.up();
  await press(".kit-params-close");

  // The plug-in's own window at the smallest, base and largest size: layer B's "Mute", at
  // the right edge, pressed there with the X pointer, reaches the engine.
  const muted = async () => (await native(page, "getEnginePatchSnapshot")).layers[1].muted === true;
  for (const [width, height] of [[885, 600], [1770, 1200], [1180, 800]]) {
    await page.setViewportSize({ width, height });
    await native(page, "setWindowSize", { width });
    const at = await until(async () => windowAt(width, height), "the editor's window at " + width + "x" + height, 120000);
    await page.waitForTimeout(1500);
    const before = await muted();
    const b = await page.locator("#layer1 .switches button[data-key=muted]").boundingBox();
    const x = Math.round(at.x + b.x + b.width / 2), y = Math.round(at.y + b.y + b.height / 2);
    xPointer([["move", x, y], ["wait", 200], ["down"], ["wait", 120], ["up"], ["wait", 300]]);
    await until(async () => (await muted()) !== before, "layer B's Mute pressed in the web view at " + width, 30000);
    execFileSync("sh", ["-c", `xwd -root -silent | convert xwd:- "${path.join(artifacts, "sampler-view-webview-" + width + ".png")}"`]);
  }

  // A list picked from with the keyboard in the web view (a press, Down, Return): the first
  // press after it on the mod wheel and on "⇩ MIDI" acts (the web view sends that press as
  // mouse events only).
  const at = await until(async () => windowAt(1180, 800), "the editor's window at 1180x800", 120000);
  const centre = async (selector, fy = 0.5) => {
    const b = await page.locator(selector).first().boundingBox();
    return [Math.round(at.x + b.x + b.width / 2), Math.round(at.y + b.y + b.height * fy)];
  };
  const xPress = ([x, y]) => xPointer([["move", x, y], ["wait", 200], ["down"], ["wait", 120], ["up"], ["wait", 300]]);
  const pick = async () => {
    xPress(await centre("#arpGroup select"));
    await page.waitForTimeout(600);
    xPointer([["key", "Down"], ["wait", 250], ["key", "Return"], ["wait", 500]]);
  };
  await page.evaluate(() => {
    window.modWheelSeen = [];
    window.__JUCE__.backend.addEventListener("hostStateChange", (s) => {
      if (s && typeof s.modWheel === "number") window.modWheelSeen.push(s.modWheel);
    });
  });
  for (const fy of [0.2, 0.8]) {
    await pick();
    xPress(await centre("#modWheel", fy));
    await until(() => page.evaluate((w) => window.modWheelSeen.some((v) => Math.abs(v - w) < 0.12), 1 - fy),
                "the mod wheel at " + (1 - fy) + " by the first press after a keyboard pick", 20000);
  }
  const midiFiles = () => execFileSync("find", [home, "-name", "*.mid"], { encoding: "utf8" }).split("\n").filter(Boolean).length;
  for (let i = 0; i < 2; ++i) {
    await pick();
    const before = midiFiles();
    xPress(await centre("#dragArp"));
    await until(async () => midiFiles() > before, "the arpeggio exported by the first press on \u21E9 MIDI after a keyboard pick", 60000);
  }
  await page.close();
  assert.deepEqual(problems, []);
});
