// The sampler page's sounds, wheels and catalog states as a person meets them, in headless
// chromium and in the plug-in's own web view (the editor's window on the test's X display)
// against a real editor (tools/sampler_editor_host) and the local catalog service on
// 127.0.0.1 as the catalog's media host, which serves MP3 previews made here with lame:
// - "Keep" and "Save" write a playable WAV for every sound they count (read back here), and
//   name the sound that could not be fetched with its reason;
// - a row's drag handle stands clear of the list's scrollbar, and a press without a drag
//   says that nothing was dragged;
// - the mod and pitch wheels follow the pointer in both browsers, and their values reach
//   the engine (its pushes);
// - a reopened project's "Save" knows its layers;
// - "Inspire" with the media host down changes neither the patch's name nor its sounds;
// - a window opened with no catalog says so calmly, Update's own error stays, and the first
//   download ends in a ready catalog with its packs listed;
// - the transport light of a window opened while the host plays, "Clear", the keyboard's
//   octave name and the zoom's range.
// Screenshots "sampler-sounds-<step>.png" go to the test artifacts.
//
//   SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test <this file>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, press, readWav, rms, startProcess } from "./loops-env.mjs";
import { windowAt, xPointer } from "./x-pointer.mjs";

const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);
const soundCount = 3000;
let base, catalogFile, served, service, serviceUrl, browser;
const problems = [];

// A home whose settings name the local service as catalog (or `catalogEndpoint`) and media
// host; `withCatalog` puts the generated catalog in place.
function makeHome(name, { withCatalog = true, catalogEndpoint = serviceUrl, autoUpdateCatalog = false } = {}) {
  const home = mkdtempSync(path.join(base, name + "-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  if (withCatalog) {
    execFileSync("cp", [catalogFile, path.join(maker, "Cache", "catalog.db")]);
    writeFileSync(path.join(maker, "Cache", "catalog_version.json"), JSON.stringify({ version: "1" }));
  }
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog, catalogEndpoint, mediaEndpoint: serviceUrl }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  return { home, env, samples: path.join(home, "Documents", "Deze Audio", "Samples") };
}

async function startEditor(h, args = ["--play"]) {
  const editor = startProcess(process.env.SAMPLER_EDITOR_HOST, args, h.env);
  return { editor, root: await editor.next(rootLine) };
}

// The page in chromium, with every error it shows and every engine push it hears noted.
async function openPage(root) {
  const page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    window.e2e = { errors: [], pushes: [] };
    new MutationObserver(() => {
      const line = document.getElementById("message");
      if (line && !line.hidden && line.dataset.kind === "error") window.e2e.errors.push(line.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    let juce;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value;
        value.backend.addEventListener("hostStateChange", (s) => window.e2e.pushes.push(s));
      },
    });
  });
  await page.goto(root + "index.html?v=e2e");
  await page.waitForFunction(() => window.samplerPage && document.querySelector("#patchName").textContent !== "—",
                             null, { timeout: 30000 });
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, "sampler-sounds-" + name + ".png") });
}

function snapshot(page) {
  return page.evaluate(() => window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")());
}

// Waits for an engine push that `accepts` (given the pushes heard since `from`).
async function pushWhere(page, from, accepts, timeout = 15000) {
  const handle = await page.waitForFunction(([n, f]) => {
    const fn = new Function("s", "return " + f);
    return window.e2e.pushes.slice(n).find((s) => fn(s)) || null;
  }, [from, accepts], { timeout });
  return handle.jsonValue();
}

const pushCount = (page) => page.evaluate(() => window.e2e.pushes.length);

before(async () => {
  for (const name of ["SAMPLER_EDITOR_HOST", "CATALOG_SERVICE", "MAKE_CATALOG"])
    assert.ok(process.env[name], name + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  base = mkdtempSync(path.join(tmpdir(), "sampler-sounds-e2e-"));
  catalogFile = path.join(base, "catalog.db");
  execFileSync(process.env.MAKE_CATALOG, ["--out", catalogFile, "--sounds", String(soundCount), "--tonal-one-shots",
                                          "--browser-texts"]);

  // Every sound's preview is an MP3 of one tone, as a media host serves previews.
  served = path.join(base, "served");
  mkdirSync(served);
  const wav = path.join(base, "tone.wav"), mp3 = path.join(base, "tone.mp3");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.5", "sine", "261.63", "vol", "0.5"]);
  execFileSync("lame", ["--quiet", "-b", "192", wav, mp3]);
  for (let id = 1; id <= soundCount + 200; ++id) symlinkSync(mp3, path.join(served, id + ".mp3"));
  service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", served], process.env);
  serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  browser = await openBrowser(base);
});

after(async () => {
  await cleanUp();
  if (base) rmSync(base, { recursive: true, force: true });
});

test("sounds kept and saved from an MP3 media host are WAV files; the wheels follow the pointer in both browsers; " +
     "a reopened project saves its layers; the inspirer changes nothing without its sounds", { timeout: 600000 },
     async () => {
  const h = makeHome("main");
  const { editor, root } = await startEditor(h);
  const page = await openPage(root);
  await page.waitForFunction(() => / packs · v/.test(document.querySelector("#catalogStatus").textContent), null,
                             { timeout: 30000 });

  // ---- a search fills the list beyond its height; each row's drag handle can be pressed ----
  await press(page, page.locator("#searchGo"));
  await page.waitForFunction(() => document.querySelectorAll("#soundList li").length > 4);
  const listed = await page.evaluate(() => window.samplerPage.ui.loading.sounds.map((s) => ({ id: String(s.id), title: s.title })));
  const handlesClear = await page.evaluate(() => Array.from(document.querySelectorAll("#soundList li")).slice(0, 6).map((row) => {
    const r = row.querySelector(".drag-handle").getBoundingClientRect();
    const list = document.getElementById("soundList");
    const inner = list.getBoundingClientRect().left + list.clientLeft + list.clientWidth;
    return r.right <= inner - 8 ? "clear" : "under the scrollbar: " + r.right + " > " + inner;
  }));
  assert.deepEqual(handlesClear, Array(6).fill("clear"));

  // ---- both layers loaded; one listed sound missing on the media host ----
  await press(page, page.locator("#loadBoth"));
  await page.waitForFunction(() => document.querySelector("#soundStatus").textContent === "Both layers loaded",
                             null, { timeout: 60000 });
  const missing = listed[2];
  unlinkSync(path.join(served, missing.id + ".mp3"));

  // ---- Keep: every counted sound is a playable WAV; the missing one is named with why ----
  await press(page, page.locator("#keepSounds"));
  await page.waitForFunction(() => / sounds saved/.test(document.querySelector("#soundStatus").textContent), null,
                             { timeout: 240000 });
  const kept = await page.locator("#soundStatus").textContent();
  assert.match(kept, new RegExp("^" + (listed.length - 1) + " of " + listed.length + " sounds saved"));
  assert.match(kept, new RegExp(missing.title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + ": the media host 127\\.0\\.0\\.1:\\d+ answered HTTP 404"));
  const wavs = readdirSync(h.samples).filter((f) => f.endsWith(".wav"));
  assert.equal(wavs.length, listed.length - 1);
  for (const f of wavs) {
    const w = readWav(path.join(h.samples, f));
    assert.equal(w.rate, 44100, f);
    assert.equal(w.bits, 24, f);
    assert.ok(w.channels[0].length > 44100, f + " lasts about its 1.5 s");
    assert.ok(rms(w.channels[0], 0, w.channels[0].length) > 0.1, f + " is heard");
  }
  await shot(page, "kept");

  // A press on a kept row's handle without a drag says that nothing was dragged.
  await page.waitForSelector("#soundList li.local .drag-handle");
  await press(page, page.locator("#soundList li.local .drag-handle").first());
  await page.waitForFunction(() => window.samplerDrag.last);
  assert.match(await page.locator("#message").textContent(), /was not dragged/);

  // ---- Save: both layers' sounds in the patch's folder ----
  await press(page, page.locator("#savePatchSounds"));
  await page.waitForFunction(() => /^2 of 2 sounds saved/.test(document.querySelector("#soundStatus").textContent),
                             null, { timeout: 60000 });

  // ---- the wheels in chromium: the mod wheel stays where let go, the bend springs back ----
  const mod = await page.locator("#modWheel").boundingBox();
  const bend = await page.locator("#pitchBend").boundingBox();
  let from = await pushCount(page);
  await page.mouse.move(mod.x + mod.width / 2, mod.y + mod.height - 5);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.move(mod.x + mod.width / 2, mod.y + mod.height * 0.2, { steps: 8 });
  await page.mouse.up();
  await pushWhere(page, from, "s.modWheel > 0.7 && s.modWheel < 0.9");
  from = await pushCount(page);
  await page.mouse.move(bend.x + bend.width / 2, bend.y + bend.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.move(bend.x + bend.width / 2, bend.y + bend.height * 0.25, { steps: 8 });
  await pushWhere(page, from, "s.pitchBend > 0.4 && s.pitchBend < 0.6");
  await page.mouse.up();
  await pushWhere(page, from, "s.pitchBend === 0");

  // ---- the same wheels in the plug-in's own web view (its window on the X display) ----
  let at = null;
  for (let tries = 0; tries < 60 && !at; ++tries, await page.waitForTimeout(250)) at = windowAt(1180, 800);
  assert.ok(at, "the editor's 1180x800 window is on the display");
  await page.waitForTimeout(1500); // the web view has drawn the page
  const screen = (box, fx, fy) => ({ x: Math.round(at.x + box.x + box.width * fx), y: Math.round(at.y + box.y + box.height * fy) });
  // The web view lays the page out with its own fonts: each drag starts inside a wheel, is
  // held partway until the engine has its value, and ends beyond the wheel's edge, so the
  // values it passes through and its clamped end are known wherever the wheel stands.
  const moves = (box, y0, y1) => Array.from({ length: 6 }, (_, i) => {
    const p = screen(box, 0.5, y0 + (y1 - y0) * (i + 1) / 6);
    return [["move", p.x, p.y], ["wait", 30]];
  }).flat();
  const seen = (n) => page.evaluate((k) => window.e2e.pushes.slice(k), n);
  const pressAt = (p) => [["move", p.x, p.y], ["wait", 60], ["down"], ["wait", 120]];
  for (const [box, name, y0, mid, y1, lowMid, highMid, end, rest] of [
    [mod, "modWheel", 0.9, 0.45, -0.4, 0.1, 0.9, 1, null],
    [mod, "modWheel", 0.2, 0.6, 1.4, 0.1, 0.9, 0, null],
    [bend, "pitchBend", 0.35, 0.2, -0.4, 0.05, 0.95, 1, 0],
    [bend, "pitchBend", 0.65, 0.8, 1.4, -0.95, -0.05, -1, 0],
  ]) {
    // A press the web view has not taken yet (its window still drawing under load) is let go
    // and made again, as a person would.
    let held = null;
    for (let attempt = 0; attempt < 4 && !held; ++attempt) {
      from = await pushCount(page);
      xPointer([...pressAt(screen(box, 0.5, y0)), ...moves(box, y0, mid)]);
      held = await pushWhere(page, from, `s.${name} > ${lowMid} && s.${name} < ${highMid}`).catch(() => null);
      if (!held) xPointer([["up"], ["wait", 500]]);
    }
    if (!held)
      execFileSync("sh", ["-c", `xwd -root -silent | convert xwd:- "${path.join(artifacts, "sampler-sounds-webview-missed.png")}"`]);
    xPointer([...moves(box, mid, y1), ["wait", 60]]);
    await pushWhere(page, from, `s.${name} === ${end}`);
    xPointer([["up"], ["wait", 60]]);
    if (rest !== null) await pushWhere(page, from, `s.${name} === ${rest}`);
    const values = (await seen(from)).map((s) => s[name]);
    if (name === "pitchBend")
      assert.ok(values.every((v) => Math.sign(v) !== -Math.sign(end) || v === 0), "the bend never jumps the other way: " + values.join(" "));
    assert.ok(held, name + " followed the pointer partway");
  }
  execFileSync("sh", ["-c", `xwd -root -silent | convert xwd:- "${path.join(artifacts, "sampler-sounds-webview.png")}"`]);

  // ---- the project reopened: Save knows both layers ----
  const stateFile = path.join(base, "project.bin");
  assert.match(await editor.command("save " + stateFile, (l) => (/^(saved|failed)/.test(l) ? l : null)), /^saved [1-9]/);
  const layers = (await snapshot(page)).layers.map((l) => l.title);
  rmSync(path.join(h.samples, "Patches"), { recursive: true, force: true });
  const reopened = await startEditor(h, ["--state", stateFile]);
  const second = await openPage(reopened.root);
  await second.waitForFunction((t) => document.querySelector("#layer1 .title").textContent === t, layers[1],
                               { timeout: 60000 });
  await press(second, second.locator("#savePatchSounds"));
  await second.waitForFunction(() => /^2 of 2 sounds saved/.test(document.querySelector("#soundStatus").textContent),
                               null, { timeout: 60000 });
  const patchFolder = path.join(h.samples, "Patches", await second.locator("#patchName").textContent());
  assert.equal(readdirSync(patchFolder).filter((f) => f.endsWith(".wav")).length, 2);
  await second.close();
  await reopened.editor.stop();

  // ---- the media host down: "Inspire" fails and changes nothing ----
  // A sound kept or fetched earlier loads from its WAV or the plug-in's memory without the
  // media host: neither is left for the inspirer's picks to find.
  rmSync(h.samples, { recursive: true, force: true });
  assert.equal(await editor.command("forget-sounds", (l) => l), "ok");
  const beforeInspire = await snapshot(page);
  service.child.kill("SIGTERM");
  await new Promise((resolve) => (service.child.exitCode !== null ? resolve() : service.child.once("exit", resolve)));
  await page.selectOption("#searchCategory", "lush_pads");
  await press(page, page.locator("#inspire"));
  try {
    await page.waitForFunction(() => window.e2e.errors.some((t) => /No patch was made/.test(t)), null, { timeout: 60000 });
  } catch (e) {
    // What the page showed meanwhile, and whether "Inspire" is still at work.
    const seen = await page.evaluate(() => ({ errors: window.e2e.errors, message: document.getElementById("message").textContent,
                                              busy: document.getElementById("inspire").disabled,
                                              name: document.getElementById("patchName").textContent }));
    throw new Error(e.message + "; " + JSON.stringify(seen));
  }
  await page.waitForFunction(() => !document.getElementById("inspire").disabled);
  const afterInspire = await snapshot(page);
  assert.equal(await page.locator("#patchName").textContent(), beforeInspire.name);
  assert.equal(afterInspire.name, beforeInspire.name);
  assert.deepEqual(afterInspire.layers.map((l) => l.soundId), beforeInspire.layers.map((l) => l.soundId));
  assert.deepEqual(afterInspire.synth, beforeInspire.synth);
  await shot(page, "inspire-refused");
  await page.close();
  await editor.stop();
  assert.deepEqual(problems, []);
});

test("no catalog is a calm state; Update's own error stays; the first download lists the packs", { timeout: 300000 },
     async () => {
  if (service.child.exitCode !== null) {
    service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", served], process.env);
    serviceUrl = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  }
  // No catalog, and no catalog service where the settings point.
  const bare = makeHome("bare", { withCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" });
  const first = await startEditor(bare);
  let page = await openPage(first.root);
  await page.waitForFunction(() => /No catalog yet/.test(document.querySelector("#catalogStatus").textContent));
  await page.waitForTimeout(1500);
  assert.deepEqual(await page.evaluate(() => window.e2e.errors), [], "no error on a clean start");
  await press(page, page.locator("#catalogUpdate"));
  await page.waitForFunction(() => window.e2e.errors.length > 0, null, { timeout: 60000 });
  await page.waitForTimeout(1500);
  const errors = await page.evaluate(() => window.e2e.errors);
  assert.ok(errors.every((t) => /^The catalog update failed/.test(t)), JSON.stringify(errors));
  assert.match(await page.locator("#message").textContent(), /^The catalog update failed/);
  assert.match(await page.locator("#catalogStatus").textContent(), /No catalog yet/);
  await shot(page, "no-catalog");
  await page.close();
  await first.editor.stop();

  // The first download at opening: the status follows it to the end and the packs are listed.
  const fresh = makeHome("fresh", { withCatalog: false, autoUpdateCatalog: true });
  const second = await startEditor(fresh);
  page = await openPage(second.root);
  await page.waitForFunction(() => / packs · v/.test(document.querySelector("#catalogStatus").textContent), null,
                             { timeout: 120000 });
  const status = await page.evaluate(() => window.__JUCE__.getNativeFunction("getCatalogStatus")());
  await page.waitForFunction((n) => document.querySelectorAll("#searchPack option").length === n,
                             Math.min(200, status.packCount) + 1, { timeout: 20000 });
  assert.deepEqual(await page.evaluate(() => window.e2e.errors), []);
  await shot(page, "first-download");
  await page.close();
  await second.editor.stop();
  assert.deepEqual(problems, []);
});

test("opened while the host plays the light is on; Clear empties the layer's view; C3 and the zoom's range",
     { timeout: 180000 }, async () => {
  const h = makeHome("playing");
  const { editor, root } = await startEditor(h, ["--transport"]);
  const page = await openPage(root);
  await page.waitForSelector("#transport.on", { timeout: 60000 }).catch(async (e) => {
    const seen = await page.evaluate(() => ({ pushes: window.e2e.pushes.map((s) => !!s.hostIsPlaying),
      light: document.getElementById("transport").className, at: performance.now() }));
    throw new Error(e.message + "; pushes seen (host playing in each): " + JSON.stringify(seen));
  });
  assert.equal(await page.locator("#octave").textContent(), "C3");
  assert.equal(await page.locator("#keyboard .key").first().getAttribute("data-note"), "60");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("setZoom").min, document.getElementById("setZoom").max]),
                   ["0.75", "1.5"]);

  await page.waitForFunction(() => / packs · v/.test(document.querySelector("#catalogStatus").textContent), null,
                             { timeout: 30000 });
  await press(page, page.locator("#searchGo"));
  await page.waitForFunction(() => document.querySelectorAll("#soundList li").length > 1);
  await press(page, page.locator("#soundList li").first().locator("button", { hasText: /^A$/ }));
  await page.waitForSelector("#layer0 .wave svg.peaks", { timeout: 60000 });
  await page.waitForFunction(() => document.querySelector("#layer0 .head .root").textContent !== "");
  await press(page, page.locator("#layer0 .head button", { hasText: "Clear" }));
  await page.waitForSelector("#layer0 .wave svg.peaks", { state: "detached" });
  assert.equal(await page.locator("#layer0 .head .root").textContent(), "");
  assert.equal(await page.locator("#layer0 .title").textContent(), "Layer A - Empty");
  await shot(page, "playing-cleared");
  await page.close();
  await editor.stop();
  assert.deepEqual(problems, []);
});
