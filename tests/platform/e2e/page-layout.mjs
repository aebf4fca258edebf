// What a person can reach on a page as it is laid out now, for the pages' zoom tests: every
// control in view must lie inside the window, not be cut off by a panel around it, and be
// what a press at its centre lands on; every knob's name must be read whole, and no two knobs
// of one group may read alike.

// The controls in view that a press cannot reach, each as "what: why" (an empty list when
// every one can). Controls are buttons, lists, fields, knobs' dials, pads, steps, sliders and
// keys; hidden ones (a closed drawer, another tab) do not count. `within` (a selector) keeps
// to the controls of one part, such as an open drawer that lies over the page.
export function unreachableControls(page, within = null) {
  return page.evaluate((within) => {
    const selector = "button, select, input, textarea, .dial, .pad, .step, .pt-step, [role=slider], .key[data-note]";
    const problems = [];
    const W = window.innerWidth, H = window.innerHeight;
    const name = (el) => {
      const text = (el.getAttribute("aria-label") || el.title || el.textContent || el.name || el.id || "").trim();
      return el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + (text ? " \"" + text.slice(0, 30) + "\"" : "");
    };
    const root = within ? document.querySelector(within) : document;
    for (const el of root.querySelectorAll(selector)) {
      const rect = el.getBoundingClientRect();
      if (!el.getClientRects().length || rect.width < 1 || rect.height < 1) continue; // not in view
      const style = getComputedStyle(el);
      if (style.visibility === "hidden" || el.closest("[hidden]")) continue;
      if (el.type === "hidden") continue;
      const x = rect.left + rect.width / 2, y = rect.top + rect.height / 2;
      // A list that scrolls inside itself reaches its rows by scrolling: a row past its edge is
      // not cut off.
      let list = el.parentElement;
      while (list && !/(auto|scroll)/.test(getComputedStyle(list).overflowY + getComputedStyle(list).overflowX))
        list = list.parentElement;
      if (list && list !== document.documentElement && list !== document.body) {
        const r = list.getBoundingClientRect();
        if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
      }
      // A closed drawer lies beside the window (only its tab shows): its controls are not in view.
      const outside = rect.right <= 0 || rect.bottom <= 0 || rect.left >= W || rect.top >= H;
      let drawer = el.parentElement;
      while (drawer && getComputedStyle(drawer).position !== "fixed") drawer = drawer.parentElement;
      if (outside && drawer) {
        const d = drawer.getBoundingClientRect();
        const seen = Math.max(0, Math.min(d.right, W) - Math.max(d.left, 0)) * Math.max(0, Math.min(d.bottom, H) - Math.max(d.top, 0));
        if (seen < 0.5 * d.width * d.height) continue;
      }
      if (rect.left < -0.5 || rect.top < -0.5 || rect.right > W + 0.5 || rect.bottom > H + 0.5) {
        problems.push(name(el) + ": outside the window " + W + "x" + H + " at " +
                      [rect.left, rect.top, rect.right, rect.bottom].map(Math.round).join(","));
        continue;
      }
      // A panel that cuts its content off hides whatever lies past its edge.
      let cut = null;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const r = a.getBoundingClientRect();
        if (x < r.left - 0.5 || x > r.right + 0.5 || y < r.top - 0.5 || y > r.bottom + 0.5) { cut = a; break; }
      }
      if (cut) {
        problems.push(name(el) + ": cut off by " + cut.tagName.toLowerCase() + "." + String(cut.className).split(" ")[0]);
        continue;
      }
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || el.contains(hit) || (el.tagName === "SELECT" && hit.closest("select") === el)))
        problems.push(name(el) + ": a press at its centre lands on " + (hit ? name(hit) : "nothing"));
    }
    return problems;
  }, within);
}

// Knob names in view that are cut off, and knobs of one group that read alike.
export function knobNameProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const groups = new Map();
    for (const n of document.querySelectorAll(".knob .name")) {
      if (!n.getClientRects().length || n.closest("[hidden]")) continue;
      const text = n.textContent.trim();
      if (!text) continue;
      if (n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1)
        problems.push("\"" + text + "\" is cut off (" + n.clientWidth + "x" + n.clientHeight + " shows " +
                      n.scrollWidth + "x" + n.scrollHeight + ")");
      const group = n.closest(".kgroup, .group, .kit-params-block, .layer, .strip") || document.body;
      if (!groups.has(group)) groups.set(group, []);
      groups.get(group).push(text.toLowerCase());
    }
    groups.forEach((names) => {
      const seen = new Set();
      for (const t of names) {
        if (seen.has(t)) problems.push("two knobs of a group read \"" + t + "\"");
        seen.add(t);
      }
    });
    return problems;
  });
}
