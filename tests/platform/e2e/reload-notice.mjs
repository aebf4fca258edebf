// A reopened project with one slow and one lost sound, as the four use tests play it: a media
// host of its own (the local catalog service) that drips "slow.wav" at 500 bytes a second
// and has no "lost.wav" until the test puts it there; then, on the product's page, the one
// notice naming the lost sound with its cause, out of the way of every control, the slots
// showing what they hold, the notice's close, and "Try again" once the sound is there. And a
// reopened project whose sounds all fail, each for its own cause: the notice read whole from
// the screen's boxes, over no control.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startProcess } from "./loops-env.mjs";
import { unreachableControls } from "./page-layout.mjs";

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

// A media host in `home`/failing-media whose sounds all fail, each for a cause of its own: a
// missing file (HTTP 404), a broken one (HTTP 500), an HTML page where a sound should be, and
// an address that is not the media host's. Resolves with { url, service, addresses } (the
// four addresses, in that order; more slots reuse them).
export async function startFailingMedia(home) {
  const folder = path.join(home, "failing-media");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "page.wav"), "<!doctype html><html><body><p>Sign in to download</p></body></html>\n");
  writeFileSync(path.join(folder, "broken.wav"), "RIFF");
  const service = startProcess(process.env.CATALOG_SERVICE,
                               ["--sounds", folder, "--fault-path", "/sounds/broken.wav", "--status", "500"], process.env);
  const url = await service.next((line) => (/^http:\/\/127\.0\.0\.1:\d+/.test(line) ? line.trim() : null));
  return {
    url, service,
    addresses: [url + "/sounds/missing.wav", url + "/sounds/broken.wav", url + "/sounds/page.wav",
                "http://127.0.0.1:9/elsewhere/sound.wav"],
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

// What of the notice's text a person cannot read where it stands: each text whose line boxes
// are not wholly inside the window and every box around them that clips (a cut heading, a
// line under the bottom edge, an ellipsis). `scrolled`: lines in the notice's own scrolling
// list may lie out of its view, provided its scrollbar is in view (each is then read by
// scrolling it into view). An empty list when every word reads.
export function noticeReadProblems(page, { scrolled = false } = {}) {
  return page.evaluate(async (scrolled) => {
    const notice = document.getElementById("reloadNotice");
    const list = notice.querySelector(".lines");
    const problems = [];
    const inner = (el) => {
      const r = el.getBoundingClientRect();
      const left = r.left + el.clientLeft, top = r.top + el.clientTop;
      return { left, top, right: left + el.clientWidth, bottom: top + el.clientHeight };
    };
    const clipOf = (el) => {
      const c = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
      for (let up = el; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const b = inner(up);
        c.left = Math.max(c.left, b.left); c.top = Math.max(c.top, b.top);
        c.right = Math.min(c.right, b.right); c.bottom = Math.min(c.bottom, b.bottom);
      }
      return c;
    };
    const cut = (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      const c = clipOf(node.parentElement);
      return [...range.getClientRects()].some((r) => r.width > 0 && (r.left < c.left - 0.5 || r.right > c.right + 0.5 ||
                                                                     r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5));
    };
    const texts = [];
    const walker = document.createTreeWalker(notice, NodeFilter.SHOW_TEXT);
    for (let t; (t = walker.nextNode());) if (t.data.trim()) texts.push(t);
    const overflows = list.scrollHeight > list.clientHeight + 1;
    if (overflows && !(scrolled && list.offsetWidth - list.clientWidth >= 6))
      problems.push("the lines overflow their box with no scrollbar in view (" + list.scrollHeight + " > " + list.clientHeight + ")");
    for (const t of texts) {
      const inList = list.contains(t);
      if (inList && scrolled && overflows) {
        t.parentElement.scrollIntoView({ block: "nearest" });
        await new Promise((r) => requestAnimationFrame(r));
      }
      if (cut(t)) problems.push("cut: " + t.data.slice(0, 70));
    }
    list.scrollTop = 0;
    return problems;
  }, scrolled);
}

// A reopened project whose `count` sounds all fail (their addresses from startFailingMedia,
// in turn), as the product's page shows it: the one notice names each sound with its whole
// cause, every word of it readable where it stands (beyond four lines, scrolled into its
// list's view, with the scrollbar in view), and it covers no control; every control stays in
// reach. `open(count)` reopens such a project and resolves with its page; `titles` are the
// sounds' titles in slot order; `shot(page, name)` takes a screenshot.
export async function checkFailedSoundsNotice(open, { counts, titles, shot }) {
  const causes = [/answered HTTP 404/, /answered HTTP 500/, /which is not a sound/, /not on the catalog's media host/];
  for (const count of counts) {
    const page = await open(count);
    const notice = page.locator("#reloadNotice");
    await notice.waitFor({ state: "visible", timeout: 60000 });
    await page.waitForFunction((n) => document.querySelector("#reloadNotice .head b").textContent.startsWith(n + " sounds"),
                               count, { timeout: 60000 });
    await page.waitForTimeout(300); // the page's own reply to the notice's room
    const text = await notice.textContent();
    for (let i = 0; i < count; ++i) {
      assert.ok(text.includes("\u201c" + titles[i] + "\u201d"), "the notice names " + titles[i] + ": " + text);
      assert.match(text, causes[i % causes.length]);
    }
    await shot(page, "failed-" + count);
    assert.deepEqual(await noticeReadProblems(page, { scrolled: count > 4 }), [], count + " failed sounds: the notice reads whole");
    assert.deepEqual(await controlsUnderNotice(page), [], count + " failed sounds: the notice covers no control");
    assert.deepEqual(await unreachableControls(page), [], count + " failed sounds: every control in reach");
    await page.close();
  }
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
