// Loaded into a page shown in the plug-in's own web view (a test's copy of the page folder
// names it before the page's scripts): it asks the test's driver server on 127.0.0.1 for
// functions to run in the page, answers with their results, and reports every native
// function the page asks for and every error the page throws. Headless chromium, driven by
// playwright itself, leaves it idle. The server's address is the script's own origin.
//
// With "?quiet" the web view's page only stands by while chromium's page is used: it keeps
// its event connection but saves nothing into the plug-in, as a host shows one page of an
// instance and two pages' saves would race.
(function () {
  if (/HeadlessChrome/.test(navigator.userAgent)) return;
  const own = new URL(document.currentScript.src);
  if (own.searchParams.has("quiet")) {
    const juce = window.__JUCE__, get = juce.getNativeFunction.bind(juce);
    juce.getNativeFunction = (name) => (name === "savePluginInstanceState" ? () => Promise.resolve({ ok: true }) : get(name));
    return;
  }
  const server = own.origin;
  const page = location.port;
  const post = (what, body) =>
    fetch(server + "/" + what + "?page=" + page, { method: "POST", body: JSON.stringify(body) }).catch(() => {});

  const noted = new Set();
  const juce = window.__JUCE__;
  if (juce && juce.getNativeFunction) {
    const get = juce.getNativeFunction.bind(juce);
    juce.getNativeFunction = (name) => {
      if (!noted.has(name)) {
        noted.add(name);
        post("native", { name });
      }
      // Each call and each answer counted, so a failed step can tell a press that never
      // reached its handler from a call that was never answered.
      const fn = get(name);
      return (...args) => {
        const seen = window.__driverSeen;
        if (seen) seen.calls[name] = (seen.calls[name] || 0) + 1;
        return Promise.resolve(fn(...args)).then((reply) => {
          if (seen) seen.answers[name] = (seen.answers[name] || 0) + 1;
          return reply;
        });
      };
    };
  }
  // Where the pointer last was, and the pointer presses, releases and key releases the page
  // has seen, so the test knows its X input arrived; the last press's target and the clicks
  // beside them for a failed step's account.
  window.__driverSeen = { at: null, downs: 0, up: 0, key: 0, clicks: 0, calls: {}, answers: {} };
  const moved = (e) => { window.__driverSeen.at = { x: e.clientX, y: e.clientY }; };
  document.addEventListener("pointermove", moved, true);
  document.addEventListener("pointerover", moved, true);
  document.addEventListener("pointerdown", (e) => {
    moved(e);
    window.__driverSeen.downs += 1;
    window.__driverSeen.down = e.target.tagName + (e.target.id ? "#" + e.target.id : "") + " at " + e.clientX + "," + e.clientY;
  }, true);
  document.addEventListener("click", (e) => {
    window.__driverSeen.clicks += 1;
    window.__driverSeen.clicked = e.target.tagName + (e.target.id ? "#" + e.target.id : "");
  }, true);
  document.addEventListener("pointerup", (e) => {
    moved(e);
    window.__driverSeen.up += 1;
    window.__driverSeen.target = e.target.tagName + (e.target.id ? "#" + e.target.id : "") + " " +
                                 (e.target.className || "") + " at " + e.clientX + "," + e.clientY;
  }, true);
  document.addEventListener("keyup", () => { window.__driverSeen.key += 1; }, true);
  window.addEventListener("error", (e) => post("problem", { message: String(e.message) }));
  window.addEventListener("unhandledrejection", (e) => post("problem", { message: String(e.reason && e.reason.message || e.reason) }));

  async function serve() {
    for (;;) {
      let job = null;
      try {
        const answer = await fetch(server + "/next?page=" + page);
        if (answer.status === 200) job = await answer.json();
      } catch (e) {
        await new Promise((r) => setTimeout(r, 250));
      }
      if (!job) continue;
      let reply;
      try {
        const fn = (0, eval)("(" + job.source + ")");
        const value = await fn(job.arg);
        reply = { id: job.id, ok: true, value: value === undefined ? null : value };
      } catch (e) {
        reply = { id: job.id, ok: false, error: String(e && e.stack || e) };
      }
      await post("done", reply);
    }
  }
  serve();
})();
