// The pack browser and smart kit of the "Deze Drums" page in headless chromium against a
// real editor (tools/drums_editor_host) whose module opens a catalog written by
// make_catalog (drum one-shots titled for every role): packs paged and searched, a pack's
// drum one-shots, a smart kit with a locked lane whose picks the lanes show, and the
// drawer's settings and locks kept with the plug-in and read back by a new window. Each step
// leaves a screenshot "drums-packs-<step>.png" in the test artifacts.
//
//   DRUMS_EDITOR_HOST=<build>/tools/drums_editor_host MAKE_CATALOG=<build>/tools/make_catalog \
//   BRIDGE_ARTIFACTS_DIR=<folder> xvfb-run -a node --test drums.packs.e2e.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cleanUp, pageUntil, startDrumsPage } from "./drums-env.mjs";

let d, page, problems;
const shot = (step) => d.shot(step);

// Resolves once the drawer's last pack search has answered with at least `n` packs.
async function packs(n = 1) {
  await page.waitForFunction((k) => {
    const s = window.dezePackBrowser.state();
    return document.querySelector("#packBrowser").dataset.searching === "false" && s.last && s.last.packs.length >= k;
  }, n, { timeout: 30000 });
  return page.evaluate(() => window.dezePackBrowser.state().last);
}

before(async () => {
  d = await startDrumsPage({ name: "drums-packs", media: "closed", packCount: 75,
                             catalog: ["--sounds", "3000", "--seed", "9", "--drum-roles"] });
  ({ page, problems } = d);
});

after(cleanUp);

test("packs page by page, a search, and a pack's drum one-shots", { timeout: 120000 }, async () => {
  await page.click("[data-pk=tab]");
  const first = await packs(24);
  assert.ok(first.total > 24, "total " + first.total);
  assert.equal(await page.locator(".pk-card").count(), 24);
  assert.equal(await page.textContent("[data-pk=pageText]"), "1 / " + first.pages + " · " + first.total + " packs");
  await shot("open");

  await page.click("[data-pk=next]");
  await page.waitForFunction(() => window.dezePackBrowser.state().settings.page === 2);
  const second = await packs(1);
  assert.notEqual(second.packs[0].id, first.packs[0].id);

  await page.fill("[data-pk=query]", "house");
  await page.waitForFunction(() => window.dezePackBrowser.state().settings.query === "house");
  const house = await packs(1);
  assert.ok(house.total < first.total, house.total + " of " + first.total);
  assert.ok(house.packs.every((p) => /house/i.test(p.name + " " + p.genres.join(" ") + " " + p.tags.join(" "))));
  assert.equal(await page.evaluate(() => window.dezePackBrowser.state().settings.page), 1);

  const card = page.locator(".pk-card").first();
  const name = await card.locator(".pk-name").textContent();
  await card.click();
  await page.waitForFunction(() => {
    const s = window.dezePackBrowser.state();
    return s.settings.packId > 0 && s.sounds && s.sounds.sounds.length > 0;
  }, null, { timeout: 30000 });
  const summary = await page.evaluate(() => window.dezePackBrowser.state().sounds);
  assert.equal(await page.textContent("[data-pk=packName]"), name);
  assert.equal(await page.locator(".pk-sound").count(), summary.totalSounds);
  assert.equal(await page.locator(".pk-sound").first().textContent(), summary.sounds[0].title);
  assert.equal(await page.isVisible("[data-pk=web]"), true);
  await shot("pack");
});

test("a smart kit fills the unlocked lanes; the drawer comes back in a new window", { timeout: 120000 },
     async () => {
  await page.click(".pk-lane[data-lane='1'] .pk-lock");
  await page.waitForSelector(".pk-lane[data-lane='1'][data-locked=true]");
  await page.click("[data-pk=smart]");
  await page.waitForFunction(() => {
    const s = window.dezePackBrowser.state();
    return document.querySelector("#packBrowser").dataset.generating === "false" && s.picks.length === 12;
  }, null, { timeout: 60000 });
  const picks = await page.evaluate(() => window.dezePackBrowser.state().picks);
  assert.equal(picks[1], null, "the locked lane gets nothing");
  picks.forEach((p, i) => {
    if (i !== 1)
      assert.ok(p && p.title && p.laneIndex === i, "lane " + i);
  });
  assert.equal(new Set(picks.filter(Boolean).map((p) => p.id)).size, 11, "eleven different sounds");
  for (const i of [0, 2, 11])
    assert.equal(await page.textContent(`.pk-lane[data-lane='${i}'] .pk-lane-title`), picks[i].title);
  assert.equal(await page.textContent(".pk-lane[data-lane='0'] .pk-lane-role"), "kick");

  // The picks go to the lanes through "loadKitLanesBatch": the pads show their titles, or,
  // when the media host serves nothing (this test's closed port), each lane's failure is
  // shown on the page as an error of that function.
  await pageUntil(page, async (titles) => {
    if (document.querySelector(".error[data-fn='loadKitLanesBatch']"))
      return true;
    const kit = await window.dezePage.refreshKit().then(() => window.dezePage.state().kit);
    return titles.every((t, i) => t === null || kit.lanes.some((l) => l.index === i && l.title === t));
  }, picks.map((p) => (p ? p.title : null)), { timeout: 60000 });
  await shot("smart-kit");

  await pageUntil(page, async () => {
    const saved = JSON.parse((await window.__JUCE__.getNativeFunction("loadPluginInstanceState")()) || "{}");
    const p = saved.packBrowser;
    return p && p.open === true && p.packId > 0 && p.query === "house" && p.locked[1] === true && !p.locked[0];
  }, null, { timeout: 10000 });
  const settings = await page.evaluate(() => window.dezePackBrowser.state().settings);

  page = await d.reopen();
  await page.waitForFunction((s) => {
    const now = window.dezePackBrowser.state();
    return now.settings.packId === s.packId && now.settings.open && now.sounds && now.last;
  }, settings, { timeout: 30000 }).catch(async (e) => {
    const now = await page.evaluate(() => JSON.stringify({ state: window.dezePackBrowser.state(),
                                                           errors: document.querySelector("#errors").textContent }));
    throw new Error(e.message + " expected " + JSON.stringify(settings) + " have " + now.slice(0, 3000));
  });
  assert.equal(await page.inputValue("[data-pk=query]"), "house");
  assert.equal(await page.getAttribute(".pk-lane[data-lane='1']", "data-locked"), "true");
  assert.ok(await page.locator(".pk-sound").count() > 0);
  await shot("reopened");

  const m = await page.evaluate(() => ({
    pageHeight: document.documentElement.scrollHeight, pageWidth: document.documentElement.scrollWidth,
    height: window.innerHeight, width: window.innerWidth,
  }));
  assert.ok(m.pageHeight <= m.height && m.pageWidth <= m.width, `page ${m.pageWidth}x${m.pageHeight}`);
  assert.deepEqual(problems, []);
});
