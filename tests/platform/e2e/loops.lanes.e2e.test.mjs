// The lanes of "Deze Loops" when a sound fails or a drag is let go early, in headless chromium
// against a real editor (tools/editor_host, its own process on a private X display) with a
// generated catalog and a media host of the test on 127.0.0.1:
//   - a reopened project whose lane 1 did not come back says so in the words of every
//     product's page, its header on one line with "Lane 1" and "empty" whole, in the default
//     window and the smallest; a load from a row that fails on that lane keeps its note past
//     the plug-in's next reports of its reloads, until the person's next action on the lane;
//   - "Drag mix" let go before its render is done says why nothing was dragged.
// Presses are a person's: pointer down, about 120 ms, up. Screenshots: "loops-lanes-*.png".
//
//   LOOPS_EDITOR_HOST=<build>/tools/loops_editor_host CATALOG_SERVICE=<build>/tools/catalog_service \
//   MAKE_CATALOG=<build>/tools/make_catalog LOOPS_UI_DIR=<src>/loops/ui TESTHOST=<build>/tools/testhost \
//   LOOPS_VST3_MODULE=<the bundle's .so> BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test loops.lanes.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { artifacts, cleanUp, makeHome, openBrowser, press, requireEnvironment, serveLoop, startEditor,
         startMediaHost } from "./loops-env.mjs";

let h, media, editor, browser, page;
const problems = [];
const lane = (i) => "#lanes > .lane[data-index='" + i + "']";

async function until(check, arg, what, ms = 60000) {
  await page.waitForFunction(check, arg, { timeout: ms }).catch((e) => { throw new Error("timed out: " + what, { cause: e }); });
}

// The lane's header as a person reads it: its number on one line, its title and note whole.
function header(i) {
  return page.evaluate((s) => {
    const node = document.querySelector(s);
    const lines = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    };
    const whole = (el) => el.scrollWidth <= el.clientWidth + 1;
    const no = node.querySelector(".laneNo"), title = node.querySelector(".title"), note = node.querySelector(".note");
    return { number: no.textContent, numberLines: lines(no), title: title.textContent, titleWhole: whole(title),
             note: note.hidden ? "" : note.textContent, noteWhole: whole(note), kind: note.dataset.kind };
  }, lane(i));
}

before(async () => {
  requireEnvironment(assert);
  h = await makeHome();
  media = await startMediaHost(h);
  browser = await openBrowser(h.home);
});

after(async () => {
  await cleanUp();
});

test("a lane that did not come back says so in a header that fits; a failed row load keeps its note",
     { timeout: 300000 }, async () => {
  // A project whose lane 1 plays a loop its media host no longer has.
  const stateFile = path.join(h.home, "lost-lane-state.bin");
  const text = JSON.stringify({ arrangerTracks: [{ id: "900002", title: "Lost Loop", volume: 0.85,
                                                   audioUrl: media.url + "/_media/sounds/900002.mp3" }] });
  writeFileSync(stateFile, Buffer.concat([Buffer.from([1, 0, 0, 0]), Buffer.from(text, "utf8"), Buffer.from([0])]));
  editor = await startEditor(h, ["--state", stateFile]);
  page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  page.on("pageerror", (e) => problems.push(e.message));
  // The plug-in's reports of its reloads, counted as they are answered.
  await page.addInitScript(() => {
    let juce;
    window.reloadReports = 0;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value;
        const get = value.getNativeFunction.bind(value);
        value.getNativeFunction = (name) => {
          const fn = get(name);
          return name !== "soundReloads" ? fn : (...args) => fn(...args).then((r) => { ++window.reloadReports; return r; });
        };
      },
    });
  });
  await page.goto(editor.root + "index.html?v=e2e");
  await page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
  await until((s) => document.querySelector(s + " .note").dataset.kind === "error", lane(0), "lane 1's failure");

  for (const size of [{ width: 1180, height: 800 }, { width: 885, height: 600 }]) {
    await page.setViewportSize(size);
    assert.deepEqual(await header(0), { number: "Lane 1", numberLines: 1, title: "empty", titleWhole: true,
                                        note: "\u201cLost Loop\u201d did not come back", noteWhole: true, kind: "error" },
                     size.width + "x" + size.height);
    await page.screenshot({ path: path.join(artifacts, "loops-lanes-lost-" + size.width + ".png") });
  }
  await page.setViewportSize({ width: 1180, height: 800 });

  // A loop of the list the media host does not have, loaded into that lane from its row.
  await page.waitForSelector("#results li", { timeout: 60000 });
  const id = await page.locator("#results li").first().getAttribute("data-sound-id");
  await press(page, page.locator(`#results li[data-sound-id='${id}'] button[data-lane='0']`));
  await until((s) => /^Could not load \u201c/.test(document.querySelector(s + " .note").textContent), lane(0), "the row's failure");
  const failed = await header(0);
  assert.match(failed.note, /^Could not load \u201c.+\u201d: .+/);
  assert.equal(failed.numberLines, 1);
  // It stays while the plug-in reports its reloads twice more.
  const reports = await page.evaluate(() => window.reloadReports);
  await until((n) => window.reloadReports >= n + 2, reports, "two more reports of the reloads", 30000);
  assert.equal((await header(0)).note, failed.note, "the row's failure stays in view");
  await page.screenshot({ path: path.join(artifacts, "loops-lanes-row-failed.png") });
  // The person's next action on the lane takes it away.
  await press(page, page.locator(lane(0) + " [data-act=clear]"));
  await until((s) => document.querySelector(s + " .note").hidden, lane(0), "the note gone after Clear", 30000);
  assert.deepEqual(problems, []);
});

test("\"Drag mix\" let go before its render is done says why nothing was dragged", { timeout: 240000 }, async () => {
  const id = await page.locator("#results li").nth(1).getAttribute("data-sound-id");
  serveLoop(h, id, 330);
  await press(page, page.locator(`#results li[data-sound-id='${id}'] button[data-lane='1']`));
  await until((want) => { const t = window.dezePage.state().tracks[1]; return t.isLoaded && t.soundId === want; }, id,
              "lane 2 loaded");
  // Lane 2 plays, so the plug-in pushes while the person presses.
  await press(page, page.locator(lane(1) + " [data-act=play]"));
  await until(() => window.dezePage.state().tracks[1].isPlaying, null, "lane 2 playing");
  await page.evaluate(() => { window.dezePage.lastDrag = null; });
  // Pressed as a person presses, and let go long before the render is done.
  await press(page, page.locator("#mixDrag"));
  await until(() => window.dezePage.lastDrag, null, "the mix drag's answer");
  const reply = await page.evaluate(() => window.dezePage.lastDrag);
  assert.equal(reply.released, true, JSON.stringify(reply));
  await until(() => /^The mix was not dragged out: the button was let go before its render was done/
                      .test(document.querySelector("#message .text").textContent), null, "the reason in view", 10000);
  assert.equal(await page.locator("#message").getAttribute("data-kind"), "info");
  await page.screenshot({ path: path.join(artifacts, "loops-lanes-mix-let-go.png") });
  await page.close();
  await editor.editor.stop();
  assert.deepEqual(problems, []);
});
