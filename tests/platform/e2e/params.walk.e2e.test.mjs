// Every host parameter of one product's page, used through its control in a real browser
// against the real editor (its own process on a private X display): the plug-in's own table
// is walked whole in one page session, each parameter set through its control as a person
// does, the processor's value and the control's text checked, and the parameters with no
// control listed (the list must be empty); then every knob in the page's own view is walked
// the same way. A few values are typed into knobs, in the panel and in view, in the
// parameter's own words. PARAMS_PRODUCT names the product: loops, zevir, sampler or drums,
// with its editor host in LOOPS_EDITOR_HOST, ZEVIR_EDITOR_HOST, SAMPLER_EDITOR_HOST or
// DRUMS_EDITOR_HOST (loops also needs LOOPS_UI_DIR).
//
//   PARAMS_PRODUCT=sampler SAMPLER_EDITOR_HOST=<build>/tools/sampler_editor_host \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test params.walk.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp, openBrowser, startProcess } from "./loops-env.mjs";
import { native, personClick, typeInView, typeValue, walkInView, walkParameters } from "./params-walk.mjs";

const products = {
  loops: { host: "LOOPS_EDITOR_HOST", ready: "#allParams",
           env: () => ({ DAZO_VOZOVA_UI_DIR: process.env.LOOPS_UI_DIR }),
           typed: [["lane1Low", "+3.5 dB"], ["lane2Pitch", "-2.5 st"]],
           inView: ["lane1Gain", "lane1Pitch", "lane4Lpf", "masterOutput", "globalPitch"],
           typedInView: [["lane3Pitch", "+1.5 st"], ["masterGlue", "25%"]] },
  zevir: { host: "ZEVIR_EDITOR_HOST", ready: "#nativeStatus[data-native=ok]",
           typed: [["layerAGain", "-6.0 dB"], ["layerBGrainSize", "250 ms"], ["layerCPan", "L40"]],
           inView: ["layerAGain", "layerDCutoff", "masterVolume"], reverbList: "#reverbMode",
           typedInView: [["layerDPan", "R25"], ["masterVolume", "-3.0 dB"]] },
  sampler: { host: "SAMPLER_EDITOR_HOST", ready: "#layer0 .knob",
             typed: [["layerAGain", "-6.0 dB"], ["filterCutoff", "1.50 kHz"], ["ampAttack", "1.20 s"],
                     ["layerBTune", "-7 st"]],
             inView: ["layerAGain", "layerBGain", "filterCutoff"],
             typedInView: [["layerBGain", "-3.0 dB"]] },
  drums: { host: "DRUMS_EDITOR_HOST", ready: "#nativeStatus[data-native=ok]",
           typed: [["pad1Gain", "-6.0 dB"], ["pad2FilterCutoff", "2.00 kHz"], ["busEqLow", "-4.0 dB"]],
           // The kit deck's Master tab brings the master chain's knobs into view.
           views: (page) => [() => personClick(page, page.locator(".ktab[data-tab=master]"))],
           inView: ["pad1Gain", "pad1FilterCutoff", "swing", "busEqLow", "masterOutput"],
           reverbList: "#panelMaster .kgroup:first-child select",
           typedInView: [["busEqMid", "+2.0 dB"], ["busEqHigh", "-1.5 dB"]] },
};

const product = products[process.env.PARAMS_PRODUCT];
let home, browser, page;
const problems = [];

async function shot(step) {
  await page.screenshot({ path: path.join(artifacts, `params-${process.env.PARAMS_PRODUCT}-${step}.png`) });
}

before(async () => {
  assert.ok(product, "PARAMS_PRODUCT must be loops, zevir, sampler or drums");
  assert.ok(process.env[product.host], product.host + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });
  home = mkdtempSync(path.join(tmpdir(), "params-walk-e2e-"));
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(maker, { recursive: true });
  // The catalog check on opening must not leave this machine: a closed local port.
  writeFileSync(path.join(maker, "settings.json"),
                JSON.stringify({ autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/",
                                 mediaEndpoint: "http://127.0.0.1:9/" }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), ...(product.env ? product.env() : {}) };
  const editor = startProcess(process.env[product.host], [], env);
  const root = await editor.next((line) => (line.startsWith("root ") ? line.slice(5).trim() : null));
  browser = await openBrowser(home);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(root + "index.html?v=params_e2e");
  await page.waitForSelector(product.ready, { timeout: 60000 });
  await page.waitForSelector(".kit-params", { state: "attached", timeout: 30000 });
});

after(async () => {
  await cleanUp();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("every host parameter has a control that sets it and shows its own text", { timeout: 600000 }, async () => {
  const walk = await walkParameters(page);
  await shot("walked");
  writeFileSync(path.join(artifacts, `params-${process.env.PARAMS_PRODUCT}-mismatches.txt`),
                walk.mismatches.join("\n") + "\n");
  console.log(`parameters with no control (${walk.missing.length}): ${walk.missing.join(", ") || "none"}`);
  assert.ok(walk.count > 0, "the plug-in's table lists its parameters");
  assert.deepEqual(walk.missing, [], "parameters with no control");
  assert.deepEqual(walk.mismatches, [], "controls that disagree with the processor");
  // The panel fits the default window.
  const box = await page.locator(".kit-params").boundingBox();
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1180 && box.y + box.height <= 800, JSON.stringify(box));
  assert.deepEqual(problems, []);
});

test("a value typed into a knob in the parameter's own words is the value the processor holds", async () => {
  for (const [id, text] of product.typed) {
    const { held, shown } = await typeValue(page, id, text);
    assert.equal(held.text, text, id + ": the processor's text for the typed value");
    assert.equal(shown, text, id + ": the knob's text");
  }
  // A text the parameter cannot read leaves the value as it was.
  const [id] = product.typed[0];
  const before = await native(page, "getParameterText", id);
  const reply = await native(page, "getParameterText", id, "");
  assert.equal(reply.ok, false);
  assert.equal((await native(page, "getParameterText", id)).value, before.value);
});

test("every knob in the page's own view moves its parameter, named and shown as the parameter is", { timeout: 300000 }, async () => {
  if (await page.locator(".kit-params:not([hidden])").count()) await personClick(page, page.locator(".kit-params-close"));
  const walk = await walkInView(page, { views: product.views ? product.views(page) : [] });
  console.log(`knobs walked in view (${walk.walked.length}): ${walk.walked.join(", ")}`);
  writeFileSync(path.join(artifacts, `params-${process.env.PARAMS_PRODUCT}-inview-mismatches.txt`),
                walk.mismatches.join("\n") + "\n");
  await shot("inview");
  for (const id of product.inView) assert.ok(walk.walked.includes(id), id + " has a knob in view");
  assert.deepEqual(walk.mismatches, [], "knobs in view that disagree with the processor");
  // A value typed into a knob in view (double-click) in the parameter's own words.
  for (const [id, text] of product.typedInView) {
    const { held, shown } = await typeInView(page, id, text);
    assert.equal(held.text, text, id + ": the processor's text for the typed value");
    assert.equal(shown, text, id + ": the knob's text");
  }
  // The reverb's spaces on the page are the engine reverb's own names, from the table.
  const spaces = (await native(page, "getParameterTable")).settings.find((s) => s.key === "reverbMode");
  assert.ok(spaces && spaces.choices.length > 1, "the table names the reverb's spaces");
  if (product.reverbList)
    assert.deepEqual(await page.locator(product.reverbList + " option").allTextContents(), spaces.choices);
  assert.deepEqual(problems, []);
});

// The sampler's listed engine settings (arpeggiator rate, LFO shape and target, voice mode ...)
// come from the same table.
if (process.env.PARAMS_PRODUCT === "sampler")
test("the page's lists of engine settings are the engine's own", async () => {
  const table = await native(page, "getParameterTable");
  assert.ok(Array.isArray(table.settings) && table.settings.length > 0);
  // A layer's setting has one list in each layer's panel.
  for (const setting of table.settings.filter((s) => Array.isArray(s.choices))) {
    const selects = await page.locator(`select[data-key=${setting.key}]`).all();
    assert.ok(selects.length >= 1, setting.key);
    for (const select of selects)
      assert.deepEqual(await select.locator("option").allTextContents(), setting.choices, setting.key);
  }
  // A person's pick reaches the engine with the engine's value for it.
  if (await page.locator(".kit-params:not([hidden])").count()) await personClick(page, page.locator(".kit-params-close"));
  await page.selectOption("select[data-key=unisonVoices]", { label: "4" });
  await page.waitForFunction(async () => {
    const patch = await window.__JUCE__.getNativeFunction("getEnginePatchSnapshot")();
    return patch && patch.synth && patch.synth.unisonVoices === 4;
  });
});
