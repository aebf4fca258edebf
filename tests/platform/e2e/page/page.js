// Exercises the bridge the way an editor page does: native calls through
// getNativeFunction, events both ways, JUCE's own invoke/complete events, and a resource.
(function () {
  "use strict";
  var results = {};
  window.testResults = results;
  var backend = window.__JUCE__.backend;

  function nextEvent(eventId) {
    return new Promise(function (resolve) {
      var token = backend.addEventListener(eventId, function (payload) {
        backend.removeEventListener(token);
        resolve(payload);
      });
    });
  }

  async function run() {
    await window.__JUCE__.eventsConnected;

    results.vendor = window.__JUCE__.initialisationData.vendor;
    results.functions = window.__JUCE__.initialisationData.__juce__functions;
    results.echo = await window.getNativeFunction("echo")(1, "two", { three: 3 });
    results.slow = await window.getNativeFunction("slowDouble")(21);
    results.unknown = await window.getNativeFunction("noSuchFunction")();

    var testEvent = nextEvent("testEvent");
    await window.getNativeFunction("emitTestEvent")({ name: "testEvent", payload: { n: 7 } });
    results.event = await testEvent;

    var heard = nextEvent("nativeHeard");
    backend.emitEvent("pageSaid", { text: "hi" });
    results.roundTrip = await heard;

    // What JUCE 8's front-end library sends for a native call.
    results.juceStyle = await new Promise(function (resolve) {
      var token = backend.addEventListener("__juce__complete", function (message) {
        if (message.promiseId === 5) {
          backend.removeEventListener(token);
          resolve(message.result);
        }
      });
      backend.emitEvent("__juce__invoke", { name: "echo", params: ["juce"], resultId: 5 });
    });

    results.resource = await (await fetch("data/hello.txt")).text();
  }

  run().then(function () {
    document.getElementById("status").textContent = "bridge ok";
  }).catch(function (e) {
    results.error = String(e);
    document.getElementById("status").textContent = "bridge failed";
  }).then(function () {
    results.done = true;
    return window.getNativeFunction("reportResults")(results);
  });
})();
