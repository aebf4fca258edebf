// The suite's page kit (suite/ui) in headless chromium, against a stand-in of the plug-in's
// side that records every native call: a knob of a host parameter wraps its drag in the
// host's gesture, a lost plug-in is reported once, the instance state is saved only when it
// changed and again after a refusal, and the message line shows errors.
//
//   node --test kit.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const kit = path.join(here, "../../../suite/ui");
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

let browser, page, home;

// The plug-in's side: replies by name (a function of the arguments, or a value), every call
// recorded as [name, ...args].
function fakePlugin() {
  window.calls = [];
  window.replies = {};
  window.__JUCE__ = {
    eventsConnected: Promise.resolve(true),
    getNativeFunction: (name) => (...args) => {
      window.calls.push([name, ...args]);
      const r = window.replies[name];
      return Promise.resolve(typeof r === "function" ? r(...args) : r === undefined ? true : r);
    },
    backend: { addEventListener() {}, emitEvent() {} },
  };
}

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), "kit-e2e-"));
  browser = await chromium.launch({
    executablePath: chromiumPath, headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-proxy-server"],
    env: { ...process.env, HOME: home },
  });
  page = await browser.newPage({ viewport: { width: 400, height: 300 } });
  await page.setContent('<!doctype html><html><body><div id="knobs" class="knobs"></div>' +
                        '<div id="message" class="message" hidden></div></body></html>');
  await page.evaluate(fakePlugin);
  for (const file of ["bridge.js", "knob.js", "controls.js"])
    await page.addScriptTag({ path: path.join(kit, file) });
  await page.addStyleTag({ path: path.join(kit, "kit.css") });
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

test("a parameter knob's drag is one host gesture around its values", async () => {
  await page.evaluate(() => {
    window.calls = [];
    const b = DezeKit.bridge();
    window.knob = DezeKit.paramKnob(document.getElementById("knobs"), "masterGain",
                                    { label: "Gain", min: 0, max: 1, step: 0.01, value: 0.5, defaultValue: 0.5 }, b.native);
  });
  const box = await page.locator(".knob[data-key=masterGain] .dial").boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 4; ++i)
    await page.mouse.move(x, y - 10 * i);
  await page.mouse.up();

  const calls = await page.evaluate(() => window.calls);
  assert.deepEqual(calls[0], ["beginParamGesture", "masterGain"]);
  assert.deepEqual(calls[calls.length - 1], ["endParamGesture", "masterGain"]);
  const values = calls.slice(1, -1);
  assert.ok(values.length >= 1);
  for (const c of values) {
    assert.equal(c[0], "setParamValue");
    assert.equal(c[1], "masterGain");
  }
  // 40 px up of 200 px for the whole range: 0.5 + 0.2.
  assert.equal(values[values.length - 1][2], 0.7);
  assert.equal(await page.evaluate(() => window.knob.value), 0.7);
});

test("a lost plug-in is reported once and a failed reply shows on the message line", async () => {
  const result = await page.evaluate(async () => {
    let lost = 0;
    window.replies.gone = { ok: false, error: "Native call failed: the plug-in is gone" };
    window.replies.refuses = { ok: false, error: "Out of range" };
    const b = DezeKit.bridge({ onLost: () => ++lost });
    const m = DezeKit.messageLine(document.getElementById("message"));
    await b.native("gone");
    await b.native("gone");
    await b.native("refuses").then(m.reportFailure("The value could not be set"));
    const el = document.getElementById("message");
    return { lost, isLost: b.isLost(), text: el.textContent, kind: el.dataset.kind, hidden: el.hidden };
  });
  assert.deepEqual(result, { lost: 1, isLost: true, text: "The value could not be set: Out of range", kind: "error", hidden: false });
});

test("the instance state is saved only once started and changed, and again after a refusal", async () => {
  const result = await page.evaluate(async () => {
    window.calls = [];
    window.replies.loadPluginInstanceState = '{"view":{"zoom":2}}';
    let current = null, refusals = 0;
    const store = DezeKit.instanceState({
      native: DezeKit.bridge().native, text: () => current, onRefused: () => ++refusals, delayMs: 10,
    });
    const loaded = await store.load();
    current = '{"view":{"zoom":2}}';
    await store.flush();                      // not started: nothing sent
    store.start();
    await store.flush();                      // the text loaded: nothing sent
    current = '{"view":{"zoom":3}}';
    window.replies.savePluginInstanceState = { ok: false, error: "nested too deep" };
    await store.flush();                      // refused
    window.replies.savePluginInstanceState = true;
    await store.flush();                      // sent again
    await store.flush();                      // unchanged: nothing
    store.schedule();
    current = '{"view":{"zoom":4}}';
    await new Promise((r) => setTimeout(r, 100));
    const saves = window.calls.filter((c) => c[0] === "savePluginInstanceState").map((c) => c[1]);
    return { loaded, saves, refusals, last: store.lastText() };
  });
  assert.deepEqual(result.loaded, { view: { zoom: 2 } });
  assert.deepEqual(result.saves, ['{"view":{"zoom":3}}', '{"view":{"zoom":3}}', '{"view":{"zoom":4}}']);
  assert.equal(result.refusals, 1);
  assert.equal(result.last, '{"view":{"zoom":4}}');
});

test("instance state saves never overlap: a save asked for meanwhile sends the latest text after the first answers", async () => {
  const result = await page.evaluate(async () => {
    window.calls = [];
    // The plug-in keeps a text when it answers; the first save answers late, so two saves in
    // flight at once would leave the older text kept.
    let kept = null, open = 0, mostOpen = 0, delay = 80;
    window.replies.savePluginInstanceState = (text) => {
      const wait = delay;
      delay = 0;
      mostOpen = Math.max(mostOpen, ++open);
      return new Promise((r) => setTimeout(() => { --open; kept = text; r(true); }, wait));
    };
    let current = "A";
    const store = DezeKit.instanceState({ native: DezeKit.bridge().native, text: () => current });
    store.start();
    const first = store.flush();
    current = "B";
    const second = store.flush();
    current = "C";
    const third = store.flush();
    await Promise.all([first, second, third]);
    window.replies.savePluginInstanceState = true;
    const saves = window.calls.filter((c) => c[0] === "savePluginInstanceState").map((c) => c[1]);
    return { saves, kept, mostOpen, last: store.lastText() };
  });
  assert.deepEqual(result.saves, ["A", "C"]);
  assert.equal(result.kept, "C");
  assert.equal(result.mostOpen, 1);
  assert.equal(result.last, "C");
});

test("a save naming the text it assumes stored is answered stale when another window saved: no error, the window reads again", async () => {
  const result = await page.evaluate(async () => {
    window.calls = [];
    let stored = "A", refusals = 0, stale = 0, saved = [];
    window.replies.savePluginInstanceState = (text, guard) => {
      if (guard && guard.ifStoredIs !== stored) return { ok: false, stale: true, error: "Another window saved" };
      stored = text;
      return true;
    };
    let assumed = "A";
    const store = DezeKit.instanceState({
      native: DezeKit.bridge().native, text: () => "view of " + assumed, storedIs: () => assumed,
      onRefused: () => ++refusals, onStale: () => { ++stale; assumed = stored; }, onSaved: (t) => saved.push(t),
    });
    store.start();
    stored = "B";                             // the other window saves first
    await store.flush();                      // stale: nothing kept
    await store.flush();                      // read again: kept
    window.replies.savePluginInstanceState = true;
    const guards = window.calls.filter((c) => c[0] === "savePluginInstanceState").map((c) => c[2]);
    return { stored, refusals, stale, saved, guards };
  });
  assert.deepEqual(result, { stored: "view of B", refusals: 0, stale: 1, saved: ["view of B"],
                             guards: [{ ifStoredIs: "A" }, { ifStoredIs: "B" }] });
});

// A restore's notice: one line per cause naming each sound, the slots marked with what they
// hold, a close that holds until the failures change, and "Try again" that keeps the notice
// while the sounds load and lets it go once every one has come back.
test("the sounds a reopened project could not load are named in view, with a retry", async () => {
  await page.evaluate(() => {
    window.calls = [];
    const host = document.createElement("div");
    host.id = "slots";
    host.innerHTML = [0, 1, 2].map((i) => `<div id="slot${i}"><span class="t">Empty</span></div>`).join("");
    document.body.append(host);
    const unreachable = "the media host 127.0.0.1:9 could not be reached";
    const saved = (id, title) => ({ id, title });
    window.reloadReply = {
      retried: false,
      kept: [{ slot: 0, saved: saved("40", "Kick") }, { slot: 1, saved: saved("41", "Snare") },
             { slot: 2, saved: saved("42", "Hat") }],
      failures: [{ slot: 1, title: "Snare", soundId: "41", reason: "Snare: its file is missing and " + unreachable },
                 { slot: 2, title: "Hat", soundId: "42", reason: "Hat: its file is missing and " + unreachable }],
    };
    window.replies.soundReloads = (request) => {
      const r = window.reloadReply;
      if (request && request.retry) window.reloadReply = { retried: true, kept: r.kept, failures: [] };
      return window.reloadReply;
    };
    window.reloadEvents = [];
    document.addEventListener("dezekit-reloads", (e) => window.reloadEvents.push(e.detail));
  });
  const source = readFileSync(path.join(kit, "reloads.js"), "utf8");
  await page.evaluate((text) => {
    const s = document.createElement("script");
    Object.assign(s.dataset, { slots: "Lane", slotNodes: "#slot{n}", slotTitle: ".t" });
    s.textContent = text;
    document.body.append(s);
  }, source);
  const notice = page.locator("#reloadNotice");
  await notice.waitFor({ state: "visible" });
  assert.deepEqual(await notice.locator("li").allTextContents(),
                   ["Lane 2 \u201cSnare\u201d, Lane 3 \u201cHat\u201d: the media host 127.0.0.1:9 could not be reached",
                    "Loading: Lane 1 \u201cKick\u201d\u2026"]);
  assert.match(await notice.locator("b").textContent(), /^2 sounds of the project did not come back/);
  const marks = () => page.evaluate(() => [0, 1, 2].map((i) => {
    const n = document.getElementById("slot" + i);
    return [n.dataset.reload || "", n.querySelector(".t").dataset.reloadNote || ""];
  }));
  assert.deepEqual(await marks(), [["loading", "loading\u2026"], ["failed", "did not come back"],
                                   ["failed", "did not come back"]]);
  assert.equal(await page.evaluate(() => DezeKit.reloads.state(0)), "loading");
  assert.deepEqual(await page.evaluate(() => DezeKit.keptRecords.map((k) => k.slot)), [0, 1, 2]);

  const press = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(120);
    await page.mouse.up();
  };
  const asks = () => page.evaluate(() => window.calls.filter((c) => c[0] === "soundReloads").length);
  const afterAsks = async (n) => { const from = await asks(); await page.waitForFunction((k) => window.calls.filter((c) => c[0] === "soundReloads").length >= k, from + n); };

  // Closed: it stays closed while the same sounds are missing...
  await press("#reloadClose");
  await notice.waitFor({ state: "hidden" });
  await afterAsks(2);
  assert.equal(await notice.isVisible(), false);
  assert.equal((await marks())[1][0], "failed", "the slot still says so");
  // ...and comes back when another sound fails.
  await page.evaluate(() => {
    const r = window.reloadReply;
    window.reloadReply = { ...r, failures: [...r.failures, { slot: 0, title: "Kick", soundId: "40", reason: "Kick: its file is missing and the media host 127.0.0.1:9 answered HTTP 500" }] };
  });
  await notice.waitFor({ state: "visible" });
  assert.equal(await notice.locator("li").count(), 2, "a line per cause");

  // Try again: the notice stays while the sounds load, the slots say loading...
  await press("#reloadRetry");
  await page.waitForFunction(() => document.getElementById("reloadNotice").dataset.state === "loading");
  await afterAsks(3);
  assert.equal(await notice.isVisible(), true, "still in view while the sounds load");
  assert.deepEqual((await marks()).map((m) => m[0]), ["loading", "loading", "loading"]);
  assert.ok((await page.evaluate(() => window.calls)).some((c) => c[0] === "soundReloads" && c[1] && c[1].retry === true));
  // ...and goes once every sound has come back; the page hears which.
  await page.evaluate(() => { window.reloadReply = { retried: false, kept: [], failures: [] }; });
  await notice.waitFor({ state: "hidden" });
  assert.deepEqual(await marks(), [["", ""], ["", ""], ["", ""]]);
  assert.deepEqual(await page.evaluate(() => window.reloadEvents.at(-1)), { loading: [], failed: [], back: [0, 1, 2] });
});
