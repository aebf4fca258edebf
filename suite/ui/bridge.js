// The page kit of the suite's editors, installed beside every product's page as "kit/":
// the bridge to the plug-in (native calls, events, failures, a lost connection) and the
// page's message line. Each product's page loads kit/bridge.js, kit/knob.js and
// kit/controls.js before its own scripts and kit/kit.css before its own styles.
(function () {
  "use strict";

  var kit = window.DezeKit = window.DezeKit || {};

  // Resolves once every script of the page has run. A page asks the plug-in for its saved state
  // from its main script, but shows it only after this: the answer can come while the parser
  // still waits for a later module, whose part of the state and whose opening hooks would then
  // be missed (and its part saved back as its defaults).
  kit.scriptsRun = new Promise(function (resolve) {
    if (document.readyState !== "loading") resolve();
    else document.addEventListener("DOMContentLoaded", function () { resolve(); }, { once: true });
  });

  // A reply that says it failed ({"ok": false} or {"success": false}).
  kit.isFailure = function (reply) {
    return !!reply && typeof reply === "object" && (reply.ok === false || reply.success === false);
  };

  // The plug-in's side of the page. `options.onLost` runs once when a call finds the
  // plug-in gone (the bridge answers "Native call failed ...").
  kit.bridge = function (options) {
    options = options || {};
    var juce = window.__JUCE__;
    var lost = false;

    function connectionLost() {
      if (lost) return;
      lost = true;
      if (options.onLost) options.onLost();
    }

    // native(name, args...) -> promise of the reply (null for none).
    function native(name) {
      var args = Array.prototype.slice.call(arguments, 1);
      if (!juce || typeof juce.getNativeFunction !== "function")
        return Promise.resolve({ ok: false, success: false, error: "No native side" });
      return juce.getNativeFunction(name).apply(null, args).then(function (reply) {
        if (reply && typeof reply === "object" && /^Native call failed/.test(String(reply.error || "")))
          connectionLost();
        return reply === undefined ? null : reply;
      });
    }

    function on(eventId, fn) {
      if (juce && juce.backend)
        juce.backend.addEventListener(eventId, fn);
    }

    function emit(eventId, payload) {
      if (juce && juce.backend)
        juce.backend.emitEvent(eventId, payload === undefined ? {} : payload);
    }

    return {
      native: native, on: on, emit: emit,
      isLost: function () { return lost; },
      // Resolves once the page's event connection is open, so an event sent then is not lost.
      connected: function () { return Promise.resolve(juce && juce.eventsConnected); }
    };
  };

  // One message at a time in `element`, floating over the page. Errors stay 8 s, the rest
  // 4 s; a progress message stays until the work it announces ends (endProgress).
  kit.messageLine = function (element) {
    var timer = 0, seq = 0;
    function show(text, kind, ms) {
      element.textContent = text;
      element.dataset.kind = kind || "info";
      element.hidden = false;
      clearTimeout(timer);
      var mine = ++seq;
      if (kind !== "progress")
        timer = setTimeout(function () { if (mine === seq) element.hidden = true; }, ms || (kind === "error" ? 8000 : 4000));
      return mine;
    }
    function endProgress(which) {
      if (which === seq) element.hidden = true;
    }
    function showError(text, reply) {
      var detail = reply && reply.error ? ": " + reply.error : (reply && reply.message ? ": " + reply.message : "");
      show(text + detail, "error");
    }
    // Shows the error of a failed call under `text`; hands the reply on.
    function reportFailure(text) {
      return function (reply) {
        if (kit.isFailure(reply)) showError(text, reply);
        return reply;
      };
    }
    return { show: show, endProgress: endProgress, showError: showError, reportFailure: reportFailure };
  };
})();
