// The sounds a reopened project is bringing back, and those that could not come back (their
// saved records are kept): one notice for the restore that names every missing sound with
// its cause, with "Try again" and a close button, and a mark on each slot that says what it
// holds meanwhile. It asks the plug-in ("soundReloads") when the page opens and every few
// seconds after (every second while a sound is loading).
//
// The page's script tag describes its slots:
//   data-slots="Layer A,Layer B"     their names (or one word, "Lane", for numbered lanes)
//   data-slot-nodes="#layer{n}"      the element of slot n ({n} from 0, {N} from 1, {L} A, B...)
//   data-slot-title=".title"         inside it, the element whose text names the slot's sound
//   data-notice-in="#reloadSpot"     the element the notice goes into (default: the body)
// A slot's element gets data-reload="loading" or "failed" while its saved sound is loading
// or did not come back, and its title element data-reload-note with the words to show after
// the title (kit.css shows them). The notice (#reloadNotice) stays until the person closes it
// or every sound has come back; a later failure that differs shows it again. While it shows,
// the page's root element has the attribute data-reload-notice: a page gives the notice room
// of its own in its layout (an element of the class kit-reload-spot shows only then), so that
// it covers no control and every cause reads whole.
//
// DezeKit.keptRecords holds the saved records the plug-in keeps for now ([{slot, saved}]:
// reloads under way or failed); DezeKit.reloads.state(slot) is "loading", "failed" or "";
// DezeKit.reloads.mark() marks the slots again (for a page that rebinds its slot elements).
// Each change of the slots' states is sent to the page as the document event
// "dezekit-reloads" ({detail: {loading, failed, back}}: slot numbers; `back` the slots whose
// saved sound has just come back, which the page shows anew).
(function () {
  "use strict";

  var script = document.currentScript;
  var data = (script && script.dataset) || {};
  var slots = String(data.slots || "Lane").split(",");
  var nodeTemplate = data.slotNodes || "";
  var titleSelector = data.slotTitle || "";
  var noticeIn = data.noticeIn || "";
  var juce = window.__JUCE__;
  var kit = window.DezeKit = window.DezeKit || {};

  var box = null, heading = null, lines = null, retry = null, close = null;
  var failures = [], loading = [], titles = {};
  var retrying = false, busy = false, dismissedKey = null, shownText = "", timer = 0, lastStates = "";

  function slotName(i) {
    return slots.length > 1 ? (slots[i] || "Slot " + (i + 1)) : slots[0] + " " + (i + 1);
  }

  function soundName(slot, title) {
    return slotName(slot) + (title ? " \u201c" + title + "\u201d" : "");
  }

  function call(args) {
    if (!juce || typeof juce.getNativeFunction !== "function") return Promise.resolve(null);
    return juce.getNativeFunction("soundReloads").apply(null, args);
  }

  // ---- the slots -----------------------------------------------------------------------

  function nodeOf(i) {
    if (!nodeTemplate) return null;
    var selector = nodeTemplate.replace(/\{n\}/g, String(i)).replace(/\{N\}/g, String(i + 1))
                               .replace(/\{L\}/g, String.fromCharCode(65 + i));
    try { return document.querySelector(selector); } catch (e) { return null; }
  }

  function stateOf(slot) {
    if (failures.some(function (f) { return f.slot === slot; })) return "failed";
    return loading.indexOf(slot) >= 0 ? "loading" : "";
  }

  // Short: the slot's title beside it names the sound (or says it is empty), the notice why.
  function noteOf(slot) {
    var state = stateOf(slot);
    if (state === "loading") return "loading\u2026";
    if (state === "failed") return "did not come back";
    return "";
  }

  function setAttr(node, name, value) {
    if (!node) return;
    if (value) { if (node.getAttribute(name) !== value) node.setAttribute(name, value); }
    else if (node.hasAttribute(name)) node.removeAttribute(name);
  }

  // Marks each slot's element with what it holds; marks left on elements that show another
  // slot now (a page that rebinds them) go.
  function mark() {
    if (!nodeTemplate) return;
    var wanted = new Map();
    for (var i = 0; i < Math.max(slots.length, 16); ++i) {
      var state = stateOf(i);
      if (!state) continue;
      var node = nodeOf(i);
      if (node) wanted.set(node, i);
    }
    document.querySelectorAll("[data-reload]").forEach(function (node) {
      if (wanted.has(node)) return;
      node.removeAttribute("data-reload");
      document.querySelectorAll("[data-reload-note]").forEach(function (t) {
        if (node.contains(t)) t.removeAttribute("data-reload-note");
      });
    });
    wanted.forEach(function (slot, node) {
      setAttr(node, "data-reload", stateOf(slot));
      var title = titleSelector ? node.querySelector(titleSelector) : null;
      setAttr(title, "data-reload-note", noteOf(slot));
    });
  }

  // ---- the notice ----------------------------------------------------------------------

  function build() {
    box = document.createElement("div");
    box.id = "reloadNotice";
    box.className = "kit-reload-notice";
    box.setAttribute("role", "alert");
    box.hidden = true;
    var head = document.createElement("div");
    head.className = "head";
    heading = document.createElement("b");
    retry = document.createElement("button");
    retry.type = "button";
    retry.id = "reloadRetry";
    retry.textContent = "Try again";
    retry.title = "Load every sound of the project that is missing again";
    close = document.createElement("button");
    close.type = "button";
    close.id = "reloadClose";
    close.className = "close";
    close.textContent = "\u2715";
    close.title = "Close (the sounds' records stay kept and saved)";
    head.append(heading, retry, close);
    lines = document.createElement("ul");
    lines.className = "lines";
    box.append(head, lines);
    var place = null;
    try { place = noticeIn ? document.querySelector(noticeIn) : null; } catch (e) { place = null; }
    (place || document.body).append(box);

    retry.addEventListener("click", function () {
      if (busy) return;
      busy = true;
      retrying = true;
      dismissedKey = null;
      render();
      call([{ retry: true }]).then(function (reply) { busy = false; take(reply); },
                                   function () { busy = false; retrying = false; render(); })
        .then(function () { schedule(); });
    });
    close.addEventListener("click", function () {
      dismissedKey = failureKey();
      retrying = false;
      render();
    });
  }

  function failureKey() {
    return JSON.stringify(failures.map(function (f) { return [f.slot, f.soundId, f.reason]; }));
  }

  // The cause of a failure without the sound's name the plug-in puts before it.
  function causeOf(f) {
    var reason = String(f.reason || "").trim();
    var prefix = f.title ? f.title + ": " : "";
    if (prefix && reason.indexOf(prefix) === 0) reason = reason.slice(prefix.length);
    // Every restored sound missing here had no file on this computer: the notice keeps the why.
    reason = reason.replace(/^its file is missing and /, "");
    return reason || "it could not be loaded";
  }

  // One line per cause, naming every sound it kept from coming back.
  function failureLines() {
    var byCause = new Map();
    failures.forEach(function (f) {
      var cause = causeOf(f);
      if (!byCause.has(cause)) byCause.set(cause, []);
      byCause.get(cause).push(soundName(f.slot, f.title));
    });
    var out = [];
    byCause.forEach(function (names, cause) { out.push(names.join(", ") + ": " + cause); });
    return out;
  }

  function render() {
    if (!box) build();
    var show = dismissedKey !== failureKey() && (failures.length > 0 || (retrying && loading.length > 0));
    var text = [];
    if (failures.length)
      text.push(failures.length === 1 ? "A sound of the project did not come back (its record is kept and saved)"
                                      : failures.length + " sounds of the project did not come back (their records are kept and saved)");
    else
      text.push("Trying again to load the project's missing sounds");
    var rows = failures.length ? failureLines() : [];
    if (loading.length)
      rows.push("Loading: " + loading.map(function (s) { return soundName(s, titles[s]); }).join(", ") + "\u2026");
    var all = text.concat(rows).join("\n");
    retry.disabled = busy || failures.length === 0;
    if (all !== shownText) {
      shownText = all;
      heading.textContent = text[0];
      lines.textContent = "";
      rows.forEach(function (r) {
        var li = document.createElement("li");
        li.textContent = r;
        li.title = r;
        lines.append(li);
      });
    }
    box.hidden = !show;
    document.documentElement.toggleAttribute("data-reload-notice", show);
    box.dataset.state = failures.length ? "failed" : "loading";
  }

  function take(reply) {
    var before = { loading: loading.slice(), failed: failures.map(function (f) { return f.slot; }) };
    failures = reply && Array.isArray(reply.failures) ? reply.failures.map(function (f) {
      return { slot: Number(f.slot) || 0, title: String(f.title || ""), soundId: String(f.soundId || ""),
               reason: String(f.reason || "") };
    }) : [];
    var kept = reply && Array.isArray(reply.kept) ? reply.kept : [];
    // A page that writes the project's records itself keeps these in its save.
    kit.keptRecords = kept;
    titles = {};
    kept.forEach(function (k) {
      var saved = k && k.saved;
      if (saved && typeof saved === "object") titles[Number(k.slot) || 0] = String(saved.title || saved.name || "");
    });
    failures.forEach(function (f) { if (f.title) titles[f.slot] = f.title; });
    var failedSlots = failures.map(function (f) { return f.slot; });
    loading = kept.map(function (k) { return Number(k.slot) || 0; })
                  .filter(function (s) { return failedSlots.indexOf(s) < 0; });
    if (!loading.length) retrying = false;
    if (failures.length) retrying = false;

    var back = before.loading.concat(before.failed).filter(function (s) {
      return loading.indexOf(s) < 0 && failedSlots.indexOf(s) < 0;
    });
    render();
    mark();
    var states = JSON.stringify([loading, failedSlots]);
    if (states !== lastStates || back.length) {
      lastStates = states;
      document.dispatchEvent(new CustomEvent("dezekit-reloads",
                                             { detail: { loading: loading.slice(), failed: failedSlots, back: back } }));
    }
  }

  function ask() {
    if (busy) return Promise.resolve();
    return call([]).then(take, function () { /* the plug-in is gone: nothing to show */ });
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(function () { ask().then(schedule); }, loading.length || retrying ? 1000 : 3000);
  }

  kit.reloads = { state: stateOf, mark: mark };

  function start() {
    ask().then(schedule);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
