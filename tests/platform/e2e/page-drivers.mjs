// One way to use a page, whichever browser shows it: headless chromium through
// playwright-core, or the plug-in's own web view (webkit2gtk in the editor's window). A step
// written against it runs unchanged in both.
//
//   ui.eval(fn, arg)        runs fn(arg) in the page (fn may be async; it sees only its argument)
//   ui.until(fn, arg, ms)   waits until fn(arg) gives a truthy value, and returns it
//   ui.press(selector)      a person's press: pointer onto the element, down, ~120 ms, up
//   ui.keys(chord)          a key chord ("Control+a", "ArrowUp")
//   ui.type(text)           typed on the keyboard
//   ui.shot(file)           a picture of what the page shows
//   ui.called, ui.problems  the natives the page asked for; errors it threw
//
// The web view gets real X input from the editor host (its "pointer", "down", "up", "keys",
// "type" commands) and runs functions through webview-driver.js, which a copy of the page
// folder names before the page's own scripts; the test's driver server on 127.0.0.1 passes
// the functions and their results.
import { execFileSync } from "node:child_process";
import { cpSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What a person's press, typing and waiting look like on either driver.
function withPersonSteps(ui) {
  ui.until = async (fn, arg, timeout = 30000) => {
    const source = fn.toString();
    for (const end = Date.now() + timeout; ; await sleep(100)) {
      const value = await ui.eval(fn, arg);
      if (value) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + source.slice(0, 200));
    }
  };
  // The element scrolled into view and standing still, its centre in the window's
  // coordinates; null until a press there would reach it.
  ui.centre = async (selector) => {
    const box = await ui.until(async (s) => {
      const el = document.querySelector(s);
      if (!el) return { missing: true };
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      let last = null;
      for (let frame = 0; frame < 60; ++frame) {
        await new Promise((r) => requestAnimationFrame(r));
        const r = el.getBoundingClientRect();
        if (last && r.left === last.left && r.top === last.top) break;
        last = r;
      }
      const r = el.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
      if (!(r.width > 0 && r.height > 0) || !el.contains(document.elementFromPoint(x, y))) return null;
      const zoom = Number(document.documentElement.style.zoom || 1);
      return { x: x * zoom, y: y * zoom };
    }, selector, 10000).catch(() => null);
    if (!box || box.missing) throw new Error("nothing to press at " + selector);
    return box;
  };
  ui.press = async (selector) => {
    const { x, y } = await ui.centre(selector);
    await ui.pointer(Math.round(x), Math.round(y));
    await ui.down();
    await sleep(120);
    await ui.up();
  };
  // A field pressed, its text selected and replaced by typing.
  ui.typeInto = async (selector, text) => {
    await ui.press(selector);
    await ui.keys("Control+a");
    await ui.type(text);
    await ui.until(([s, t]) => document.querySelector(s).value === t, [selector, text], 10000);
  };
  // A choice made as a select element reports it (the list itself is the browser's own popup).
  ui.choose = (selector, value) => ui.eval(([s, v]) => {
    const el = document.querySelector(s);
    el.value = v;
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return el.value === v;
  }, [selector, value]);
  return ui;
}

// Every native a playwright page asks for goes into `called`, from the page's first script on.
export async function noteNativeCalls(page, called) {
  await page.exposeFunction("noteNative", (name) => called.add(name));
  await page.addInitScript(() => {
    let juce;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value;
        const get = value.getNativeFunction.bind(value);
        value.getNativeFunction = (name) => { window.noteNative(name); return get(name); };
      },
    });
  });
}

// Chromium through playwright: its own mouse and keyboard.
export async function chromiumUi(browser, root, { width = 1180, height = 800 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const ui = { name: "chromium", page, called: new Set(), problems: [] };
  page.on("pageerror", (e) => ui.problems.push(e.message));
  await noteNativeCalls(page, ui.called);
  await page.goto(root + "index.html?v=e2e");
  ui.eval = (fn, arg) => page.evaluate(fn, arg);
  ui.pointer = (x, y) => page.mouse.move(x, y);
  ui.down = () => page.mouse.down();
  ui.up = () => page.mouse.up();
  ui.keys = (chord) => page.keyboard.press(chord);
  ui.type = (text) => page.keyboard.type(text);
  ui.shot = (file) => page.screenshot({ path: file });
  ui.close = () => page.close();
  return withPersonSteps(ui);
}

// Key names as playwright spells them, as X key symbols.
const xKeys = { Control: "Control_L", Shift: "Shift_L", ArrowUp: "Up", ArrowDown: "Down", Enter: "Return", Escape: "Escape" };

// The driver server for pages in web views: each page asks for its next function under its
// bridge's port, so the pages of two editors (a project and its reopening) stay apart.
export async function startDriverServer() {
  const script = readFileSync(path.join(here, "webview-driver.js"));
  const queues = new Map(), waiters = new Map(), replies = new Map(), pages = new Map();
  let nextId = 1;
  const pageOf = (port) => {
    if (!pages.has(port)) pages.set(port, { called: new Set(), problems: [], polls: 0 });
    return pages.get(port);
  };
  const give = (port) => {
    const queue = queues.get(port) || [], waiting = waiters.get(port) || [];
    while (queue.length && waiting.length) {
      const response = waiting.shift();
      if (response.writableEnded) continue;
      response.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
      response.end(JSON.stringify(queue.shift()));
    }
  };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const port = url.searchParams.get("page") || "";
    if (url.pathname === "/driver.js") {
      response.writeHead(200, { "Content-Type": "text/javascript", "Cache-Control": "no-store" });
      return response.end(script);
    }
    if (url.pathname === "/next") {
      pageOf(port).polls += 1;
      if (!waiters.has(port)) waiters.set(port, []);
      waiters.get(port).push(response);
      // A page that went away (its browser process killed) takes its poll with it.
      response.on("close", () => {
        const list = waiters.get(port) || [];
        if (list.includes(response)) list.splice(list.indexOf(response), 1);
      });
      // An idle poll is answered empty now and then, so no connection stays open for long.
      const timer = setTimeout(() => {
        if (!response.writableEnded) {
          response.writeHead(204, { "Access-Control-Allow-Origin": "*" });
          response.end();
        }
      }, 15000);
      response.on("close", () => clearTimeout(timer));
      return give(port);
    }
    let body = "";
    request.on("data", (chunk) => { body += chunk; });
    request.on("end", () => {
      response.writeHead(204, { "Access-Control-Allow-Origin": "*" });
      response.end();
      let message = {};
      try { message = JSON.parse(body); } catch (e) { return; }
      if (url.pathname === "/native") pageOf(port).called.add(message.name);
      else if (url.pathname === "/problem") pageOf(port).problems.push(message.message);
      else if (url.pathname === "/done" && replies.has(message.id)) {
        replies.get(message.id)(message);
        replies.delete(message.id);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = "http://127.0.0.1:" + server.address().port;
  return {
    origin,
    page: pageOf,
    run(port, source, arg, timeout) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          replies.delete(id);
          reject(new Error("the web view's page did not answer within " + timeout + " ms: " + source.slice(0, 200)));
        }, timeout);
        replies.set(id, (m) => {
          clearTimeout(timer);
          m.ok ? resolve(m.value) : reject(new Error("in the web view's page: " + m.error));
        });
        if (!queues.has(port)) queues.set(port, []);
        queues.get(port).push({ id, source, arg: arg === undefined ? null : arg });
        give(port);
      });
    },
    close() {
      for (const list of waiters.values()) list.forEach((r) => r.writableEnded || r.destroy());
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A copy of the page folder `uiDir` whose index.html loads the driver before the page's own
// scripts (quiet: the web view's page stands by while chromium's is used).
export function pageFolderWithDriver(uiDir, into, driver, { quiet = false } = {}) {
  cpSync(uiDir, into, { recursive: true });
  const index = path.join(into, "index.html");
  const html = readFileSync(index, "utf8");
  const first = html.indexOf("<script src=");
  if (first < 0) throw new Error("the page names no script");
  writeFileSync(index, html.slice(0, first) + `<script src="${driver.origin}/driver.js${quiet ? "?quiet" : ""}"></script>\n` + html.slice(first));
  return into;
}

// The plug-in's own web view in the editor's window: `editor` is the editor host's process
// (its input commands), `root` the bridge's root address.
export function webViewUi(driver, editor, root) {
  const port = new URL(root).port;
  const ok = (line) => (line === "ok" || line.startsWith("failed") || line === "unknown command" ? line : null);
  const command = async (line) => {
    const answer = await editor.command(line, ok);
    if (answer !== "ok") throw new Error(line + ": " + answer);
  };
  const state = driver.page(port);
  const ui = { name: "webview", called: state.called, problems: state.problems };
  ui.eval = (fn, arg) => driver.run(port, fn.toString(), arg, 30000);
  // A loaded machine can take minutes to start WebKit's processes.
  ui.ready = async (timeout = 240000 * Number(process.env.DEZE_TEST_WAIT_SCALE || "1")) => {
    for (const end = Date.now() + timeout; state.polls === 0; await sleep(100))
      if (Date.now() > end) throw new Error("the web view's page never asked the driver for work (is the page folder's copy served?)");
  };
  // X input reaches the web view's process on its own way, beside the driver's requests: each
  // step waits until the page has seen it, as playwright's own input does.
  const seen = (what) => ui.eval((w) => (window.__driverSeen ? window.__driverSeen[w] : 0), what);
  const untilSeen = (what, n) => ui.until(([w, k]) => window.__driverSeen && window.__driverSeen[w] >= k, [what, n], 10000);
  // The pointer has arrived once the page has had a pointer event where it now stands. Until
  // then the X server may give a press there to a window the web view's toolkit opened over
  // the page: the tooltip of the element the pointer rested on before (it opens after half a
  // second, just below the pointer, and goes once the toolkit has seen the pointer leave). The
  // page then sees neither the press nor a click, only the release. A person's pointer crosses
  // the page on its way and the tooltip is gone long before the press; a jump does not, so the
  // pointer stops a pixel beside the place first, which makes the last move one the page gets
  // even when the pointer already stood there.
  ui.pointer = async (x, y) => {
    await command(`pointer ${x + 1} ${y}`);
    await command(`pointer ${x} ${y}`);
    await ui.until(([x, y]) => {
      const at = window.__driverSeen && window.__driverSeen.at, zoom = Number(document.documentElement.style.zoom || 1);
      return at && Math.abs(at.x * zoom - x) <= 1.5 && Math.abs(at.y * zoom - y) <= 1.5;
    }, [x, y], 10000).catch(async (e) => {
      const at = await ui.eval(() => window.__driverSeen && window.__driverSeen.at);
      throw new Error(`the page never saw the pointer at ${x},${y} (last at ${JSON.stringify(at)})`, { cause: e });
    });
  };
  ui.down = async () => {
    const before = await seen("downs");
    await command("down");
    await untilSeen("downs", before + 1).catch((e) => {
      throw new Error("the page never saw the pointer go down", { cause: e });
    });
  };
  ui.up = async () => {
    const before = await seen("up");
    await command("up");
    await untilSeen("up", before + 1);
  };
  ui.keys = async (chord) => {
    const before = await seen("key"), names = chord.split("+");
    await command("keys " + names.map((k) => xKeys[k] || k).join("+"));
    await untilSeen("key", before + names.length);
  };
  ui.type = async (text) => {
    const before = await seen("key");
    await command("type " + text);
    await untilSeen("key", before + [...text].length);
  };
  // The editor's window, found on the display by its size.
  ui.shot = async (file, { width = 1180, height = 800 } = {}) => {
    const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
    const line = tree.split("\n").find((l) => l.includes(`${width}x${height}+`));
    if (!line) throw new Error(`no ${width}x${height} window on the display`);
    // xwd walks the window's children; one that closes meanwhile (a tooltip the pointer left)
    // makes it fail, so a picture is taken again once or twice before that counts.
    for (let attempt = 1; ; ++attempt) {
      try {
        execFileSync("sh", ["-c", `xwd -id ${line.trim().split(/\s+/)[0]} -silent | convert xwd:- "${file}"`],
                     { stdio: ["ignore", "ignore", "pipe"] });
        return;
      } catch (e) {
        if (attempt === 3) throw e;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    }
  };
  ui.close = async () => {};
  return withPersonSteps(ui);
}
