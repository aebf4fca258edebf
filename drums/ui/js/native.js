// The page's way to the plug-in: native calls through the page bridge and its events. A
// reply that says it failed ({"ok": false} or {"success": false}), or a call that cannot
// be made, is reported to every failure listener with the function's name and error text.
(function () {
  "use strict";
  var failureListeners = [];

  function backend() {
    var juce = window.__JUCE__;
    return juce && juce.backend ? juce : null;
  }

  function report(name, message) {
    failureListeners.forEach(function (fn) {
      try { fn(name, message); } catch (e) { console.error(e); }
    });
  }

  function failed(reply) {
    return reply !== null && typeof reply === "object" && !Array.isArray(reply) &&
           (reply.ok === false || reply.success === false);
  }

  // Resolves with the reply, failed replies included (after reporting them); rejects only
  // when the call could not be made at all.
  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    var juce = backend();
    if (!juce || typeof juce.getNativeFunction !== "function") {
      report(name, "The plug-in is not connected");
      return Promise.reject(new Error("The plug-in is not connected"));
    }
    return juce.getNativeFunction(name).apply(null, args).then(function (reply) {
      if (failed(reply))
        report(name, reply.error ? String(reply.error) : "failed");
      return reply;
    }, function (error) {
      report(name, error && error.message ? error.message : String(error));
      throw error;
    });
  }

  // The plug-in pushes its state once when the page starts listening, which may be before
  // the page's own scripts run: this script (loaded in the head) keeps the last payload of
  // each such event and hands it to a listener that comes later.
  var kept = {};
  function keep(eventId) {
    var juce = backend();
    if (juce)
      juce.backend.addEventListener(eventId, function (payload) { kept[eventId] = { payload: payload }; });
  }
  keep("hostStateChange");

  function on(eventId, fn) {
    var juce = backend();
    if (!juce)
      return null;
    var heard = false;
    var token = juce.backend.addEventListener(eventId, function (payload) {
      heard = true;
      fn(payload);
    });
    if (kept[eventId]) {
      var last = kept[eventId].payload;
      setTimeout(function () { if (!heard) fn(last); }, 0);
    }
    return token;
  }

  window.dezeNative = {
    call: call,
    on: on,
    failed: failed,
    onFailure: function (fn) { failureListeners.push(fn); },
  };
})();
