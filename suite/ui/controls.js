// Small controls of the suite's pages: a progress or level bar, a list filled from items,
// and the helper that keeps the page's own state in the plug-in ("savePluginInstanceState",
// "loadPluginInstanceState"), so a host project and a reopened window get it back.
(function () {
  "use strict";

  var kit = window.DezeKit = window.DezeKit || {};

  // Sets a bar's fill (an element as wide as its bar whose colour is a background image
  // sized from its left edge) to 0..1; anything that is no number shows as empty. Only the
  // background's size changes: the web view repaints the bar and nothing else (the page is
  // not laid out again, and no layer of its own moves, which with a text change in the same
  // frame made the web view repaint the bar's whole column), and a value that has not
  // changed is not written again.
  kit.setFill = function (element, fraction) {
    var f = Math.max(0, Math.min(1, Number(fraction) || 0));
    var size = (f * 100).toFixed(1) + "% 100%";
    if (element.dezeFill === size) return;
    element.dezeFill = size;
    element.style.backgroundSize = size;
  };

  // A bar of the kit's look ("kit-bar" with a "fill") appended to `parent`; set(fraction).
  kit.ProgressBar = function (parent, className) {
    var bar = document.createElement("div");
    bar.className = "kit-bar" + (className ? " " + className : "");
    var fill = document.createElement("div");
    fill.className = "fill";
    bar.appendChild(fill);
    parent.appendChild(bar);
    this.node = bar;
    this.set = function (fraction) { kit.setFill(fill, fraction); };
  };

  // Fills the list element `list` anew with one item each: renderItem(item, li) fills the
  // row; onPick(item), when given, runs when a row is clicked.
  kit.fillList = function (list, items, renderItem, onPick) {
    list.textContent = "";
    (items || []).forEach(function (item) {
      var li = document.createElement("li");
      renderItem(item, li);
      if (onPick) li.addEventListener("click", function () { onPick(item); });
      list.appendChild(li);
    });
  };

  // The page's own state in the plug-in. options:
  //   native      the bridge's native function
  //   text()      the state to save as text, or null while there is nothing to save yet
  //   onRefused(reply)  the plug-in did not keep a save
  //   storedIs()  optional: the stored text this save assumes (a view read from it), or
  //               undefined; the plug-in keeps the save only while it still holds that text
  //   onStale(reply)    a save with storedIs was not kept: another window saved meanwhile
  //   onSaved(text)     the plug-in kept this text
  //   delayMs     how long schedule() waits for further changes (250 ms)
  // Saving starts with start(), once the saved state has been shown; a text equal to the
  // last one saved or loaded is not sent again, and saves never overlap.
  kit.instanceState = function (options) {
    var started = false, lastText = null, timer = 0;
    var inFlight = null, queued = null;
    var delayMs = options.delayMs || 250;

    function send() {
      var text = options.text();
      if (text === null || text === undefined || text === lastText) return Promise.resolve();
      lastText = text;
      var storedIs = options.storedIs ? options.storedIs() : undefined;
      var call = typeof storedIs === "string"
        ? options.native("savePluginInstanceState", text, { ifStoredIs: storedIs })
        : options.native("savePluginInstanceState", text);
      return call.then(function (reply) {
        if (reply === true) {
          if (options.onSaved) options.onSaved(text);
          return;
        }
        lastText = null;
        if (reply && reply.stale === true && options.onStale) options.onStale(reply);
        else if (options.onRefused) options.onRefused(reply);
      });
    }

    // One save on its way at a time: two calls in flight may reach the plug-in in either
    // order, and an older text must never land last. A flush while one is on its way sends,
    // once that one has answered, the text as it is then; flushes in between join it.
    function flush() {
      clearTimeout(timer);
      timer = 0;
      if (!started) return Promise.resolve();
      if (queued) return queued;
      if (inFlight) {
        var next = function () { queued = null; return flush(); };
        queued = inFlight.then(next, next);
        return queued;
      }
      var current = send();
      var done = function () { if (inFlight === current) inFlight = null; };
      inFlight = current;
      current.then(done, done);
      return current;
    }

    function schedule() {
      if (!started) return;
      clearTimeout(timer);
      timer = setTimeout(flush, delayMs);
    }

    // Resolves with the saved state parsed as an object, or null (none, not JSON, no object).
    function load() {
      return options.native("loadPluginInstanceState").then(function (text) {
        if (typeof text !== "string" || !text) return null;
        var saved = null;
        try { saved = JSON.parse(text); } catch (e) { saved = null; }
        if (!saved || typeof saved !== "object") return null;
        lastText = text;
        return saved;
      });
    }

    return {
      load: load, flush: flush, schedule: schedule,
      start: function () { started = true; },
      isStarted: function () { return started; },
      lastText: function () { return lastText; }
    };
  };
})();
