// A reopened project with one slow and one lost sound, as the four use tests play it: a media
// host of its own (the local catalog service) that drips "slow.wav" at 500 bytes a second
// and has no "lost.wav" until the test puts it there; then, on the product's page, the one
// notice naming the lost sound with its cause, out of the way of every control, the slots
// showing what they hold, the notice's close, and "Try again" once the sound is there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startProcess } from "./loops-env.mjs";

// Starts the media host in `home`/reload-media. Resolves with { url, slowUrl, lostUrl,
// bringBackLost() }.
export async function startSlowAndLostMedia(home) {
  const folder = path.join(home, "reload-media");
  mkdirSync(folder, { recursive: true });
  // Two seconds of 16-bit mono at 11.025 kHz: about 44 kB, some 90 s at the drip's rate.
  const slow = path.join(folder, "slow.wav"), lost = path.join(home, "reload-lost.wav");
  execFileSync("sox", ["-n", "-r", "11025", "-c", "1", "-b", "16", slow, "synth", "2", "sine", "220", "vol", "0.5"]);
  execFileSync("sox", ["-n", "-r", "11025", "-c", "1", "-b", "16", lost, "synth", "2", "sine", "880", "vol", "0.5"]);
  const service = startProcess(process.env.CATALOG_SERVICE,
                               ["--sounds", folder, "--fault-path", "/sounds/slow.wav", "--rate", "500"], process.env);
  const url = await service.next((line) => (/^http:\/\/127\.0\.0\.1:\d+/.test(line) ? line.trim() : null));
  return {
    url, service,
    slowUrl: url + "/sounds/slow.wav",
    lostUrl: url + "/sounds/lost.wav",
    bringBackLost() { copyFileSync(lost, path.join(folder, "lost.wav")); },
  };
}

// Points the suite's settings in `home` at the media host (the other keys kept).
export function useMediaHost(home, url) {
  const file = path.join(home, ".config", "Deze Audio", "settings.json");
  let settings = {};
  try { settings = JSON.parse(readFileSync(file, "utf8")); } catch { /* none yet */ }
  writeFileSync(file, JSON.stringify({ ...settings, mediaEndpoint: url }));
}

// The controls the notice lies over (its own buttons aside): none, or their descriptions.
export async function controlsUnderNotice(page) {
  return page.evaluate(() => {
    const notice = document.getElementById("reloadNotice");
    const box = notice.getBoundingClientRect();
    const selector = "button, input, select, textarea, a[href], canvas, [role=slider], [role=tab], .dial, .pad, .key, .step";
    const hits = [];
    for (const el of document.querySelectorAll(selector)) {
      if (notice.contains(el) || el.closest("[hidden]")) continue;
      // The part of the control a person can see: a list's rows scrolled out of its box are
      // clipped by it, wherever their boxes lie.
      const b = el.getBoundingClientRect();
      const r = { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
      for (let up = el.parentElement; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const c = up.getBoundingClientRect();
        r.left = Math.max(r.left, c.left); r.top = Math.max(r.top, c.top);
        r.right = Math.min(r.right, c.right); r.bottom = Math.min(r.bottom, c.bottom);
      }
      if (r.right <= r.left || r.bottom <= r.top || getComputedStyle(el).visibility === "hidden") continue;
      if (r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top)
        hits.push(el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + "." + el.className);
    }
    return hits;
  });
}

async function press(page, selector) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
}

const markOf = (page, selector) => page.evaluate((s) => {
  const node = document.querySelector(s);
  return node ? node.dataset.reload || "" : "no slot " + s;
}, selector);

// Whether the plug-in still keeps slot's saved record for a reload (under way or failed): a
// snapshot of the engine may name a pending sound as if it were loaded, as a save does.
export function reloadPending(page, slot) {
  return page.evaluate(async (i) => {
    const reply = await window.__JUCE__.getNativeFunction("soundReloads")();
    return !!reply && Array.isArray(reply.kept) && reply.kept.some((k) => Number(k.slot) === i);
  }, slot);
}

async function until(what, test, timeout) {
  for (const end = Date.now() + timeout; !(await test()); await new Promise((r) => setTimeout(r, 200)))
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
}

// The restore as a person sees it. `slow` and `lost` describe the two slots: { name (as the
// notice names the slot), node (the slot's element) }; `loaded(which)` resolves with whether
// the plug-in's slot "slow" or "lost" holds its sound; `shot(step)` takes a screenshot.
export async function checkReloadNotice(page, media, { slow, lost, loaded, shot }) {
  const notice = page.locator("#reloadNotice");
  await notice.waitFor({ state: "visible", timeout: 60000 });
  const line = new RegExp(lost.name + " \u201cLost[^\u201d]*\u201d: .*the media host 127\\.0\\.0\\.1:\\d+ answered HTTP 404");
  assert.match(await notice.textContent(), line);
  assert.equal(await markOf(page, lost.node), "failed", "the lost sound's slot says so");
  assert.equal(await markOf(page, slow.node), "loading", "the slow sound's slot says it is loading");
  await shot("reload-notice");
  assert.deepEqual(await controlsUnderNotice(page), [], "the notice covers no control");

  // The slow sound arrives; the notice still names the lost one.
  await until("the slow sound", () => loaded("slow"), 240000);
  await page.waitForFunction((s) => !document.querySelector(s).dataset.reload, slow.node, { timeout: 30000 });
  assert.equal(await notice.isVisible(), true);

  // Closed, it stays closed; the slot still says what it holds.
  await press(page, "#reloadClose");
  await notice.waitFor({ state: "hidden" });
  await page.waitForTimeout(4000); // more than a poll of the plug-in's reloads
  assert.equal(await notice.isVisible(), false, "a closed notice stays closed");
  assert.equal(await markOf(page, lost.node), "failed");

  // The media host has the sound now: the reopened window names it again, and "Try again"
  // brings it back; the notice stays until it has come, then goes.
  media.bringBackLost();
  await page.reload();
  await notice.waitFor({ state: "visible", timeout: 60000 });
  await press(page, "#reloadRetry");
  await until("the sound brought back", () => loaded("lost"), 60000);
  await notice.waitFor({ state: "hidden", timeout: 30000 });
  assert.equal(await markOf(page, lost.node), "", "the slot shows its sound");
  await shot("reload-back");
}
