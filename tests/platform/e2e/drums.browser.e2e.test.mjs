// The sound browser and catalog status of the "Deze Drums" page in headless chromium against
// a real editor (tools/drums_editor_host) whose module opens a catalog written by
// make_catalog (drum one-shots titled for every role, some of no pack): the catalog lamp,
// searches by text, role and pack, paging, the browser's settings kept with the plug-in
// and read back by a new window, and a failed update shown on the page. Each step leaves
// a screenshot "drums-browser-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test drums.browser.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanUp, pageUntil, startDrumsPage } from "./drums-env.mjs";

let d, page, problems;
const shot = (step) => d.shot(step);

// Resolves once the browser's last search has answered with at least `n` sounds.
async function results(n = 1) {
  await page.waitForFunction((k) => {
    const s = window.dezeSoundBrowser.state();
    return document.querySelector("#soundBrowser").dataset.searching === "false" && s.last &&
           s.last.sounds.length >= k;
  }, n, { timeout: 30000 });
  return page.evaluate(() => window.dezeSoundBrowser.state().last);
}

before(async () => {
  d = await startDrumsPage({ name: "drums-browser", packCount: 75,
                             catalog: ["--sounds", "3000", "--peaks", "200", "--seed", "5", "--drum-roles",
                                       "--unpacked-drums", "4"] });
  ({ page, problems } = d);
});

after(cleanUp);

test("the catalog lamp, a text search, a role and a pack", { timeout: 120000 }, async () => {
  await page.waitForFunction(() => document.querySelector("[data-sb=lamp]").dataset.state === "ready", null,
                             { timeout: 30000 });
  assert.match(await page.textContent("[data-sb=catalog]"), /^\d+ drum one-shots · \d+ packs · v2026\.12$/);

  await page.click("[data-sb=tab]");
  const browse = await results(40);
  assert.ok(browse.total > 40, "total " + browse.total);
  assert.equal(await page.locator(".sb-sound").count(), 40);
  assert.match(await page.textContent("[data-sb=pageText]"), new RegExp("^1 / \\d+ · " + browse.total + " sounds$"));
  await shot("open");

  await page.click("[data-sb=next]");
  await page.waitForFunction(() => window.dezeSoundBrowser.state().settings.page === 2);
  const second = await results(1);
  assert.notEqual(second.sounds[0].id, browse.sounds[0].id);

  await page.fill("[data-sb=query]", "kick");
  await page.waitForFunction(() => window.dezeSoundBrowser.state().settings.query === "kick");
  const kicks = await results(1);
  assert.ok(kicks.sounds.every((s) => /kick/i.test(s.title + " " + s.tagsStr + " " + s.packTitle)));
  assert.equal(await page.evaluate(() => window.dezeSoundBrowser.state().settings.page), 1);

  await page.fill("[data-sb=query]", "");
  await page.selectOption("[data-sb=role]", "snare");
  await page.waitForFunction(() => window.dezeSoundBrowser.state().settings.query === "" &&
                                   window.dezeSoundBrowser.state().settings.role === "snare");
  const snares = await results(1);
  assert.ok(snares.sounds.some((s) => /snare/i.test(s.title)), "no snare among " + snares.sounds.length);
  await shot("role");

  // A pack name narrows the list to that pack.
  const link = page.locator(".sb-packlink:not([disabled])").first();
  const packTitle = await link.textContent();
  await link.click();
  await page.waitForFunction(() => window.dezeSoundBrowser.state().settings.packId > 0);
  const inPack = await results(1);
  assert.ok(inPack.sounds.every((s) => s.packTitle === packTitle));
  assert.equal(await page.isVisible("[data-sb=pack]"), true);
  await shot("pack");
});

test("the browser's settings come back in a new window; a failed update shows its error", { timeout: 90000 },
     async () => {
  await pageUntil(page, async () => {
    const text = await window.__JUCE__.getNativeFunction("loadPluginInstanceState")();
    const saved = JSON.parse(text || "{}");
    return saved.soundBrowser && saved.soundBrowser.role === "snare" && saved.soundBrowser.packId > 0 &&
           saved.soundBrowser.open === true && saved.view;
  }, null, { timeout: 10000 });
  const settings = await page.evaluate(() => window.dezeSoundBrowser.state().settings);

  page = await d.reopen();
  await page.waitForFunction((s) => {
    const now = window.dezeSoundBrowser.state().settings;
    return now.role === s.role && now.packId === s.packId && now.open === true;
  }, settings, { timeout: 30000 });
  await results(1);
  assert.equal(await page.inputValue("[data-sb=role]"), "snare");
  await shot("reopened");

  // The catalog endpoint is a closed port: the update fails and says so on the page.
  await page.click("[data-sb=update]");
  await page.waitForSelector(".error[data-fn='checkCatalogUpdate']", { timeout: 60000 });
  assert.doesNotMatch(await page.textContent(".error[data-fn='checkCatalogUpdate']"), /: failed$/);
  await shot("update-failed");

  const m = await page.evaluate(() => ({
    pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
    height: window.innerHeight, width: window.innerWidth,
  }));
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.deepEqual(problems, []);
});
