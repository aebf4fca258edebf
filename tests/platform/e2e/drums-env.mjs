// The setup the browser tests of the "Deze Drums" page share: a sandboxed home whose
// settings keep every address on this machine, a catalog of drum one-shots written by
// make_catalog, when asked the local catalog service on 127.0.0.1 as the media host, the
// editor in its own process (tools/drums_editor_host) on the test's X display, and the page
// in headless chromium. Processes, the browser and the home go with cleanUp().
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifacts, cleanUp as cleanUpProcesses, openBrowser, pageUntil, startProcess } from "./loops-env.mjs";

export { artifacts, pageUntil };

const homes = [];
const rootLine = (line) => (line.startsWith("root ") ? line.slice(5).trim() : null);

// Starts the editor on a new home and opens its page. `name` prefixes the home folder and the
// screenshots; `catalog` holds make_catalog's arguments after "--out" (its "--sounds" count
// is written into catalog_version.json with `packCount`); `media` is "none" (no media host
// set), "closed" (a closed local port) or "service" (the local catalog service, serving the
// files put into `served`). Resolves with the running page:
//   { home, served, editor, browser, page, problems, shot(step), reopen() }
// where `reopen()` asks the editor host for a new editor and resolves with its page (the old
// one is closed), and `problems` collects every page error of every page opened.
export async function startDrumsPage({ name, catalog, packCount, media = "none" }) {
  const required = ["DRUMS_EDITOR_HOST", "MAKE_CATALOG"].concat(media === "service" ? ["CATALOG_SERVICE"] : []);
  for (const variable of required)
    assert.ok(process.env[variable], variable + " must be set");
  assert.ok(process.env.DISPLAY, "the editor needs an X display (run under xvfb-run)");
  mkdirSync(artifacts, { recursive: true });

  const home = mkdtempSync(path.join(tmpdir(), name + "-e2e-"));
  homes.push(home);
  const d = { home, served: null, editor: null, browser: null, page: null, problems: [] };
  const settings = { autoUpdateCatalog: false, catalogEndpoint: "http://127.0.0.1:9/" };
  if (media === "closed")
    settings.mediaEndpoint = "http://127.0.0.1:9";
  if (media === "service") {
    d.served = path.join(home, "served");
    mkdirSync(d.served);
    const service = startProcess(process.env.CATALOG_SERVICE, ["--sounds", d.served], process.env);
    settings.mediaEndpoint = await service.next((line) => (line.startsWith("http://127.0.0.1:") ? line.trim() : null));
  }

  // Nothing may leave this machine: the catalog check on opening goes to a closed local port.
  const maker = path.join(home, ".config", "Deze Audio");
  mkdirSync(path.join(maker, "Cache"), { recursive: true });
  writeFileSync(path.join(maker, "settings.json"), JSON.stringify(settings));
  execFileSync(process.env.MAKE_CATALOG, ["--out", path.join(maker, "Cache", "catalog.db"), ...catalog]);
  const soundCount = Number(catalog[catalog.indexOf("--sounds") + 1]);
  writeFileSync(path.join(maker, "Cache", "catalog_version.json"),
                JSON.stringify({ version: "2026.12", soundCount, packCount }));

  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache") };
  d.editor = startProcess(process.env.DRUMS_EDITOR_HOST, [], env);
  const root = await d.editor.next(rootLine);
  d.browser = await openBrowser(home);

  const openPage = async (address) => {
    d.page = await d.browser.newPage({ viewport: { width: 1180, height: 800 } });
    d.page.on("pageerror", (e) => d.problems.push(e.message));
    await d.page.goto(address + "index.html?v=e2e");
    await d.page.waitForSelector("#nativeStatus[data-native=ok]", { timeout: 60000 });
    return d.page;
  };
  d.shot = (step) => d.page.screenshot({ path: path.join(artifacts, name + "-" + step + ".png") });
  d.reopen = async () => {
    const again = await d.editor.command("reopen", rootLine);
    await d.page.close();
    return openPage(again);
  };
  await openPage(root);
  return d;
}

// Ends the processes and the browser, then removes the homes made.
export async function cleanUp() {
  await cleanUpProcesses();
  while (homes.length)
    rmSync(homes.pop(), { recursive: true, force: true });
}
