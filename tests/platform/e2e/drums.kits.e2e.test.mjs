// The kit library and setup drawer of the drum page in headless chromium against a real
// editor (tools/drums_editor_host) in a temporary home: a kit saved from the page lands in
// the kits folder and lists, a kit file loads into the engine (the page's kit shows it), a
// file that is no kit shows its error, a kit is deleted; the settings reach the settings
// file, a new samples folder (the host's chooser answers in place of the dialog) takes the
// WAV files, and folders and the website open through a recording "xdg-open" first on PATH.
// Each step leaves a screenshot "drums-kits-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host BRIDGE_ARTIFACTS_DIR=<folder> \
//   xvfb-run -a node --test drums.kits.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess, pageUntil } from "./loops-env.mjs";

let home, kitsDir, samplesDir, record, editor, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, "drums-kits-" + step + ".png") });
}

function settingsFile() {
  return JSON.parse(readFileSync(path.join(home, ".config", "Deze Audio", "vodo_dere_settings.json"), "utf8"));
}

// The arguments of every xdg-open start so far, one start a line.
function opened() {
  return existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : [];
}

async function waitFor(check, what, ms = 10000) {
  const until = Date.now() + ms;
  while (!check()) {
    assert.ok(Date.now() < until, "timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  assert.ok(process.env.DRUMS_EDITOR_HOST, "DRUMS_EDITOR_HOST must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  home = mkdtempSync(path.join(tmpdir(), "drums-kits-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" }));
  kitsDir = path.join(home, "Documents", "Deze Audio", "Kits");
  samplesDir = path.join(home, "Documents", "Deze Audio", "Samples");

  // A recording xdg-open: each start appends its arguments, joined by "|", as one line.
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  record = path.join(home, "xdg-open.record");
  writeFileSync(path.join(bin, "xdg-open"),
                "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '" +
                record + "'\n");
  chmodSync(path.join(bin, "xdg-open"), 0o755);

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), PATH: bin + ":" + process.env.PATH };
  editor = startProcess(process.env.DRUMS_EDITOR_HOST, [], env);
  const root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
});

after(async () => {
  rmSync(home, { recursive: true, force: true });
  await cleanUp();
});

test("kits are saved, listed, loaded and deleted from the drawer", { timeout: 120000 }, async () => {
  await page.click(".kd-tab[data-panel=kits]");
  await page.waitForSelector("#kitDrawer[data-panel=kits]:not([hidden])");
  await page.waitForSelector(".kd-empty");
  await shot("empty");

  await page.fill("#kitSave input[name=name]", " Night Kit ");
  await page.fill("#kitSave input[name=category]", "Live");
  await page.fill("#kitSave input[name=tags]", "dark, , dusty");
  await page.click("#kitSave .kd-primary");
  const row = page.locator(".kd-kit[data-file='Night Kit.vbkit']");
  await row.waitFor({ timeout: 10000 });
  assert.equal(await row.locator(".kd-kit-name").textContent(), "Night Kit");
  assert.equal(await row.locator(".kd-kit-meta").textContent(), "Live · 120 BPM · 1 bar");
  assert.deepEqual(await row.locator(".kd-tag").allTextContents(), ["dark", "dusty"]);
  const saved = readFileSync(path.join(kitsDir, "Night Kit.vbkit"), "utf8");
  assert.ok(!saved.includes("\n"), "one line");
  const kit = JSON.parse(saved);
  assert.equal(kit.name, " Night Kit ");
  assert.deepEqual([kit.category, kit.genre], ["Live", "Live"]);
  await shot("saved");

  // A kit of four bars written beside it loads into the engine; the page's kit shows it.
  writeFileSync(path.join(kitsDir, "Four Bars.vbkit"),
                JSON.stringify({ format: "DezeDrumsPreset", version: "2.3.3", name: "Four Bars", genre: "Custom",
                                 patternBars: 4, bpm: 97, lanes: [] }));
  writeFileSync(path.join(kitsDir, "Broken.vbkit"), "[1, 2]");
  await page.click(".kd-tab[data-panel=kits]"); // closes
  await page.click(".kd-tab[data-panel=kits]"); // and opens with a fresh list
  const four = page.locator(".kd-kit[data-file='Four Bars.vbkit']");
  await four.waitFor();
  assert.equal(await four.locator(".kd-kit-meta").textContent(), "Custom · 97 BPM · 4 bars");
  await four.locator(".kd-load").click();
  await page.waitForFunction(() => window.dezePage.state().kit && window.dezePage.state().kit.patternBars === 4,
                             null, { timeout: 10000 });
  assert.match(await page.textContent("#kitMessage"), /Loaded “Four Bars”/);

  // A file of the folder that is no kit is listed as none, with why, and cannot be loaded.
  const broken = page.locator(".kd-kit[data-file='Broken.vbkit']");
  assert.equal(await broken.locator(".kd-kit-meta").textContent(), "Not a kit: the file holds no kit");
  assert.ok(await broken.locator(".kd-load").isDisabled());

  // A long name gives way: its row's Load and Delete stay inside the drawer, the whole name
  // in the row's tooltip.
  const longName = "Late Night Dusty Tape Breaks With Extra Swing And A Very Long Name Indeed";
  writeFileSync(path.join(kitsDir, longName + ".vbkit"),
                JSON.stringify({ format: "DezeDrumsPreset", version: "2.3.3", name: longName, genre: "Custom",
                                 patternBars: 1, bpm: 90, lanes: [] }));
  await page.click(".kd-tab[data-panel=kits]");
  await page.click(".kd-tab[data-panel=kits]");
  const long = page.locator(`.kd-kit[data-file='${longName}.vbkit']`);
  await long.waitFor();
  const fit = await long.evaluate((row) => {
    const drawer = row.closest(".kd-drawer").getBoundingClientRect();
    const inside = (b) => b.left >= drawer.left - 0.5 && b.right <= drawer.right + 0.5;
    const name = row.querySelector(".kd-kit-name");
    return { load: inside(row.querySelector(".kd-load").getBoundingClientRect()),
             del: inside(row.querySelector(".kd-delete").getBoundingClientRect()),
             cut: name.scrollWidth > name.clientWidth, title: name.title };
  });
  assert.deepEqual(fit, { load: true, del: true, cut: true, title: longName });

  // Another program's file put in place of a listed kit (the list was read before): Load is
  // refused with its reason, and the pattern and the lanes stay as they were.
  const native = (name, ...args) => page.evaluate(([n, a]) => window.__JUCE__.getNativeFunction(n)(...a), [name, args]);
  writeFileSync(path.join(kitsDir, "Swap.vbkit"),
                JSON.stringify({ format: "DezeDrumsPreset", name: "Swap", patternBars: 2, lanes: [] }));
  await page.click(".kd-tab[data-panel=kits]");
  await page.click(".kd-tab[data-panel=kits]");
  const swap = page.locator(".kd-kit[data-file='Swap.vbkit']");
  await swap.waitFor();
  assert.equal(await native("updateLaneStep", { laneIndex: 0, stepIndex: 4, active: true }), true);
  assert.equal(await native("updateLaneParams", { laneIndex: 0, volume: 0.4 }), true);
  const before = await native("getEngineKitSnapshot");
  writeFileSync(path.join(kitsDir, "Swap.vbkit"),
                JSON.stringify({ product: "Other app", lanes: [{ index: 0, volume: 0.7 }] }));
  await swap.locator(".kd-load").click();
  await page.waitForSelector("#kitMessage[data-error=true]");
  assert.match(await page.textContent("#kitMessage"),
               /“Swap” was not loaded: the file holds "product", which no drum kit has\. Nothing changed\./);
  const afterLoad = await native("getEngineKitSnapshot");
  assert.deepEqual(afterLoad.lanes.map((l) => [l.volume, l.steps]), before.lanes.map((l) => [l.volume, l.steps]));
  assert.equal(afterLoad.patternBars, before.patternBars);
  assert.ok(afterLoad.lanes[0].steps.some((st) => st.i === 4 && st.a), "the pattern is kept");
  await shot("load-error");

  // Delete asks once more, then the file and its row go.
  const del = row.locator(".kd-delete");
  await del.click();
  assert.equal(await del.textContent(), "Sure?");
  assert.ok(existsSync(path.join(kitsDir, "Night Kit.vbkit")));
  await del.click();
  await row.waitFor({ state: "detached", timeout: 10000 });
  assert.ok(!existsSync(path.join(kitsDir, "Night Kit.vbkit")));

  await page.click(".kd-foot button");
  await waitFor(() => opened().includes("1|" + kitsDir), "the kits folder to open");
  await shot("deleted");
});

test("settings, the samples folder and the website are reached from the setup drawer", { timeout: 120000 }, async () => {
  await page.click(".kd-tab[data-panel=setup]");
  await page.waitForSelector("#kitDrawer[data-panel=setup]:not([hidden])");
  await page.waitForFunction(() => document.querySelector("#samplesPath").textContent.length > 0);
  assert.equal(await page.textContent("#samplesPath"), samplesDir);

  await page.selectOption("#loudnessMode", "-18");
  await waitFor(() => settingsFile().luftsMode === "-18", "the loudness setting");
  await page.click("#exportFx");
  await waitFor(() => settingsFile().exportFxProcessed === false, "the export setting");
  await page.waitForSelector("#exportFx[aria-pressed=false]");
  await page.locator("#visualLatency").fill("200");
  await waitFor(() => settingsFile().visualLatencyMs === 200, "the display latency");
  await page.click("#zoomButtons [data-zoom='1.25']");
  await waitFor(() => settingsFile().uiZoom === 1.25, "the zoom");
  await page.waitForSelector("#zoomButtons [data-zoom='1.25'][aria-pressed=true]");
  await page.click("#zoomButtons [data-zoom='1']");
  await waitFor(() => settingsFile().uiZoom === 1, "the zoom back");
  await shot("setup");

  // A new folder: the host's chooser answers it, the WAV file moves, the panel shows it.
  mkdirSync(samplesDir, { recursive: true });
  writeFileSync(path.join(samplesDir, "Kick.WAV"), "RIFF");
  const fresh = path.join(home, "New Samples");
  mkdirSync(fresh);
  await editor.command("chooser " + fresh, (line) => (line === "ok" ? line : null));
  await page.click("#chooseSamples");
  await page.waitForFunction((p) => document.querySelector("#samplesPath").textContent === p, fresh,
                             { timeout: 10000 });
  assert.match(await page.textContent("#kitMessage"), /1 WAV file moved/);
  assert.ok(existsSync(path.join(fresh, "Kick.WAV")));

  await editor.command("chooser cancel", (line) => (line === "ok" ? line : null));
  await page.click("#chooseSamples");
  await page.waitForFunction(() => /stays as it was/.test(document.querySelector("#kitMessage").textContent));

  await page.click("#openSamples");
  await page.locator(".kd-link").click();
  await waitFor(() => opened().includes("1|" + fresh) && opened().includes("1|https://dezeaudio.com/"),
               "the samples folder and the website to open");
  await shot("samples-moved");

  // The open drawer is part of the page's saved state.
  await pageUntil(page, async () => {
    const saved = JSON.parse((await window.__JUCE__.getNativeFunction("loadPluginInstanceState")()) || "{}");
    return saved.kits && saved.kits.panel === "setup" && saved.view;
  }, null, { timeout: 10000 });

  const m = await page.evaluate(() => ({
    pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
    height: window.innerHeight, width: window.innerWidth,
  }));
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.deepEqual(problems, []);
});
