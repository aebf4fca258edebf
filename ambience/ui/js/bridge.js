// The page's way to the plug-in: native calls that always resolve (a missing native side or
// a failed call gives an object with "error"), event subscription, and the message line
// that shows every failed call's error.
(function () {
  "use strict";

  var juce = window.__JUCE__;

  function isFailure(reply) {
    return !!reply && typeof reply === "object" && (reply.ok === false || reply.success === false);
  }

  var messageTimer = 0;
  function showMessage(text, kind) {
    var el = document.getElementById("message");
    if (!el) return;
    el.textContent = text;
    el.dataset.kind = kind || "info";
    el.hidden = false;
    clearTimeout(messageTimer);
    messageTimer = setTimeout(function () { el.hidden = true; }, kind === "error" ? 8000 : 4000);
  }

  var errors = [];
  function showError(what, reply) {
    var detail = reply && typeof reply === "object" ? (reply.error || reply.message || "") : String(reply || "");
    var text = what + (detail ? ": " + detail : " failed");
    errors.push(text);
    showMessage(text, "error");
  }

  // Calls a native function; the promise resolves with its reply. A reply that says it
  // failed, or a call that cannot be made, shows its error and still resolves.
  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (!juce || typeof juce.getNativeFunction !== "function") {
      var missing = { ok: false, success: false, error: "No plug-in connection" };
      showError(name, missing);
      return Promise.resolve(missing);
    }
    return juce.getNativeFunction(name).apply(null, args).then(function (reply) {
      if (isFailure(reply)) showError(name, reply);
      return reply === undefined ? null : reply;
    }, function (e) {
      var failed = { ok: false, success: false, error: String(e && e.message || e) };
      showError(name, failed);
      return failed;
    });
  }

  // Listens to an event of the plug-in; an event that came before the page was ready (kept
  // by the script in index.html) is handed over first.
  function on(eventId, fn) {
    if (juce && juce.backend) juce.backend.addEventListener(eventId, fn);
    var early = window.zevirEarlyEvents;
    if (early && early[eventId] !== undefined) {
      var payload = early[eventId];
      delete early[eventId];
      fn(payload);
    }
    if (early && eventId === "hostStateChange") window.zevirEarlyEvents = null;
  }

  window.ZevirBridge = { call: call, on: on, isFailure: isFailure, showMessage: showMessage, showError: showError,
                         errors: errors };
})();
