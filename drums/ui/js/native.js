// The page's way to the plug-in, over the suite's page kit: native calls and events through
// the kit's bridge. A reply that says it failed ({"ok": false} or {"success": false}), or a
// call that cannot be made, is reported to every failure listener with the function's name
// and error text; a plug-in that has gone away is reported once to the lost listeners.
(function () {
  "use strict";
  var kit = window.DezeKit;
  var failureListeners = [], lostListeners = [];

  function each(listeners, args) {
    listeners.forEach(function (fn) {
      try { fn.apply(null, args); } catch (e) { console.error(e); }
    });
  }

  var bridge = kit.bridge({ onLost: function () { each(lostListeners, []); } });

  // Resolves with the reply, failed replies included (after reporting them).
  function call(name) {
    return bridge.native.apply(null, arguments).then(function (reply) {
      if (kit.isFailure(reply))
        each(failureListeners, [name, reply.error ? String(reply.error) : reply.message ? String(reply.message) : "failed"]);
      return reply;
    }, function (error) {
      each(failureListeners, [name, error && error.message ? error.message : String(error)]);
      throw error;
    });
  }

  // A listener that comes after the plug-in's last push gets that push from the kit's bridge.
  function on(eventId, fn) { bridge.on(eventId, fn); }

  window.dezeNative = {
    call: call,
    on: on,
    native: bridge.native,
    // A failure found inside a reply that as a whole succeeded (one lane of a batch).
    report: function (name, text) { each(failureListeners, [name, String(text)]); },
    onFailure: function (fn) { failureListeners.push(fn); },
    onLost: function (fn) { lostListeners.push(fn); },
  };
})();
