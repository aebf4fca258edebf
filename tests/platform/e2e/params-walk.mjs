// Walks a page's whole parameter table as a person would: opens the page's panel of every
// parameter, and for each host parameter of the plug-in's own table finds its control, sets a
// value through it (a drag of the knob: pointer down, about 120 ms, a move, up; or a pick from
// its list), then asks the plug-in what the processor holds and checks that the control shows
// the parameter's own text for that value. Returns the parameters with no control and every
// mismatch, so a test lists them all at once.
export function native(page, name, ...args) {
  return page.evaluate(([n, a]) => window.__JUCE__.getNativeFunction(n)(...a), [name, args]);
}

export function parameterTable(page) {
  return native(page, "getParameterTable");
}

// What the processor holds for `id` once `settled(reply)` holds, or after 30 s (a loaded
// machine can take seconds): the control's calls reach the plug-in in order, after the
// pointer is up.
async function heldOnce(page, id, settled) {
  let held = null;
  for (const end = Date.now() + 30000; ;) {
    held = await native(page, "getParameterText", id);
    if ((held && held.ok && settled(held)) || Date.now() > end) break;
    await page.waitForTimeout(25);
  }
  return held;
}

// A click as a person makes it: pointer down, about 120 ms, up.
export async function personClick(page, locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error("not on screen: " + locator);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
}

// The control's place 0..1 for a plain value, as the kit maps it (the same skew JUCE uses).
function placeOf(d, v) {
  const span = d.max - d.min;
  if (!(span > 0)) return 0;
  const p = Math.max(0, Math.min(1, (v - d.min) / span));
  if (Math.abs(d.skew - 1) < 1e-6) return p;
  if (d.symmetricSkew) { const x = 2 * p - 1; return (1 + Math.pow(Math.abs(x), d.skew) * Math.sign(x)) / 2; }
  return Math.pow(p, d.skew);
}

async function shownText(control) {
  return control.evaluate((node) => {
    const select = node.querySelector("select");
    if (select) return select.selectedIndex >= 0 ? select.options[select.selectedIndex].textContent : "";
    const out = node.querySelector("output");
    return out ? out.textContent : "";
  });
}

async function waitForText(page, control, text) {
  for (let i = 0; i < 80; ++i) {
    if (await shownText(control) === text) return true;
    await page.waitForTimeout(25);
  }
  return false;
}

// Sets one parameter through its control; resolves with the plain value the control sent.
async function setThroughControl(page, control, d) {
  const select = control.locator("select");
  if (await select.count()) {
    const current = Number(await select.inputValue());
    const target = current === d.min ? d.min + 1 : d.min;
    await select.focus();
    await select.selectOption(String(target));
    return target;
  }
  const dial = control.locator(".dial");
  await dial.scrollIntoViewIfNeeded();
  const before = Number(await control.getAttribute("data-value"));
  const box = await dial.boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  const dy = placeOf(d, before) < 0.5 ? -40 : 40;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.move(x, y + dy / 2);
  await page.mouse.move(x, y + dy);
  await page.mouse.up();
  return Number(await control.getAttribute("data-value"));
}

// options.openPanel(): opens the panel (default: a person's click on "#allParams").
export async function walkParameters(page, options = {}) {
  const table = await parameterTable(page);
  const parameters = table.parameters;
  if (options.openPanel) await options.openPanel();
  else await personClick(page, page.locator("#allParams"));
  await page.waitForSelector(".kit-params:not([hidden])");

  const missing = [], mismatches = [];
  const groups = [...new Set(parameters.map((d) => d.group))];
  for (const group of groups) {
    await personClick(page, page.locator(`.kit-params-tab[data-group="${group}"]`));
    for (const d of parameters.filter((p) => p.group === group)) {
      const control = page.locator(`.kit-params-group[data-group="${group}"] [data-param="${d.id}"]`);
      if (await control.count() !== 1 || !(await control.isVisible())) { missing.push(d.id); continue; }
      const sent = await setThroughControl(page, control, d);
      const tolerance = Math.max(1e-4 * (d.max - d.min), 1e-6);
      const held = await heldOnce(page, d.id, (h) => Math.abs(h.value - sent) <= tolerance);
      if (!held || !held.ok) { mismatches.push(`${d.id}: the plug-in did not answer`); continue; }
      if (held.value === d.value && d.max > d.min)
        mismatches.push(`${d.id}: the control did not move the parameter (${held.value})`);
      if (Math.abs(held.value - sent) > tolerance)
        mismatches.push(`${d.id}: the control sent ${sent}, the processor holds ${held.value}`);
      if (!(await waitForText(page, control, held.text)))
        mismatches.push(`${d.id}: the control shows "${await shownText(control)}", the parameter "${held.text}"`);
    }
  }
  return { count: parameters.length, missing, mismatches, table };
}

// Types into a knob of the panel (double-click, the text, Enter) and returns what the
// processor holds afterwards.
export async function typeValue(page, id, text) {
  const control = page.locator(`.kit-params [data-param="${id}"]`);
  const group = await control.evaluate((node) => node.closest(".kit-params-group").dataset.group);
  await personClick(page, page.locator(`.kit-params-tab[data-group="${group}"]`));
  await control.locator(".dial").dblclick();
  const entry = control.locator("input.kit-param-entry");
  await entry.fill(text);
  await entry.press("Enter");
  await page.waitForFunction((i) => !document.querySelector(`.kit-params [data-param="${i}"] input.kit-param-entry`), id);
  const shown = await shownText(control);
  const held = await heldOnce(page, id, (h) => h.text === shown);
  return { held, shown };
}

// A person's use of the panel of every parameter: opened from "#allParams", the first knob
// of its first tab dragged, a value typed into it, the panel closed. Resolves with the id.
export async function useParameterPanel(page) {
  await personClick(page, page.locator("#allParams"));
  await page.waitForSelector(".kit-params:not([hidden])");
  const control = page.locator(".kit-params-group:not([hidden]) .knob[data-param]").first();
  const id = await control.getAttribute("data-param");
  const box = await control.locator(".dial").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 12);
  await page.mouse.up();
  const shown = await control.locator("output").textContent();
  await typeValue(page, id, shown);
  await personClick(page, page.locator(".kit-params-close"));
  await page.waitForSelector(".kit-params", { state: "hidden" });
  return id;
}

// The knobs in the page's own view (outside the panel) that move a host parameter, visible now.
async function inViewKnobs(page) {
  return page.$$eval(".knob[data-param]:not(.kit-param)", (nodes) => nodes
    .filter((n) => n.getClientRects().length > 0 && !n.closest("[hidden]"))
    .map((n) => n.dataset.param));
}

// Walks every knob of a host parameter in the page's own view as a person uses it: each is
// dragged (pointer down, about 120 ms, a move, up), the processor's value and text read back,
// and the knob's name and value text compared with the parameter's own. options.views: steps
// that each bring another part of the page into view (a tab's click), walked in turn.
// Resolves with the ids walked and every mismatch.
export async function walkInView(page, options = {}) {
  const table = await parameterTable(page);
  const byId = Object.fromEntries(table.parameters.map((d) => [d.id, d]));
  const walked = [], mismatches = [];
  for (const reveal of [null, ...(options.views || [])]) {
    if (reveal) await reveal();
    for (const id of await inViewKnobs(page)) {
      if (walked.includes(id)) continue;
      walked.push(id);
      const d = byId[id];
      if (!d) { mismatches.push(`${id}: a knob of a parameter the plug-in does not have`); continue; }
      const control = page.locator(`.knob[data-param="${id}"]:not(.kit-param)`).first();
      // A name too wide for its knob shows shortened; its whole name stays with it.
      const name = await control.locator(".name").evaluate((n) => n.dataset.full || n.textContent);
      if (name !== d.label) mismatches.push(`${id}: the knob is named "${name}", the parameter "${d.label}"`);
      const tolerance = Math.max(1e-3 * (d.max - d.min), 1e-6);
      // The knob shows what the processor holds (the panel's walk moved it last).
      const start = (await heldOnce(page, id, () => true)).value;
      const before = Number(await control.getAttribute("data-value"));
      if (Math.abs(before - start) > tolerance) mismatches.push(`${id}: the knob shows ${before}, the processor holds ${start}`);
      const sent = await setThroughControl(page, control, d);
      const held = await heldOnce(page, id, (h) => Math.abs(h.value - sent) <= tolerance);
      if (!held || !held.ok) { mismatches.push(`${id}: the plug-in did not answer`); continue; }
      if (held.value === start) mismatches.push(`${id}: the knob did not move the parameter (${held.value})`);
      if (Math.abs(held.value - sent) > tolerance)
        mismatches.push(`${id}: the knob sent ${sent}, the processor holds ${held.value}`);
      if (!(await waitForText(page, control, held.text)))
        mismatches.push(`${id}: the knob shows "${await shownText(control)}", the parameter "${held.text}"`);
    }
  }
  return { walked, mismatches };
}

// Types into a knob of the page's own view (double-click, the text, Enter) and returns what
// the processor holds afterwards and what the knob shows.
export async function typeInView(page, id, text) {
  const control = page.locator(`.knob[data-param="${id}"]:not(.kit-param)`).first();
  await control.locator(".dial").dblclick();
  const entry = control.locator("input.kit-param-entry");
  await entry.fill(text);
  await entry.press("Enter");
  await entry.waitFor({ state: "detached" });
  const held = await heldOnce(page, id, (h) => h.text === text);
  await waitForText(page, control, held.text);
  return { held, shown: await shownText(control) };
}
