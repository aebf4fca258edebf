// Drag-out on the page of "Deze Zevir": handles that hand files to the host or the desktop.
// A sound row of the browser and every loaded layer carry a handle for the sound's own WAV in
// the samples folder ("startSingleSoundWavDrag"); the scene's "Drag stem" handle has the
// plug-in render a seamless stem of the stored length on its workers, shows the render's
// progress ("getStemDragProgress") and drags that file when it is ready
// ("startAmbienceStemWavDrag"). A drag is held by the plug-in until the button is let go, so
// each handle starts it on pointerdown. A stem that was not dropped anywhere is deleted again
// by the plug-in itself (only a file its render made); "cleanupCancelledDragWav" deletes
// nothing and answers true. The external WAV import ("browseExternalWavFile",
// "loadExternalWavIntoLayer") is switched off in the plug-in and has no control.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };
  var kit = window.DezeKit;
  var native = kit.bridge().native;
  var stemSeconds = 16;
  var api = window.ZevirDragOut = { last: null, progressSeen: false };

  function page() { return window.zevirPage; }

  function fileName(path) { return String(path || "").split("/").pop(); }

  function show(text) { if (page()) page().showMessage(text); }
  function showError(text, reply) { if (page()) page().showError(text, reply); }

  function busy(handle, state) {
    if (!handle) return;
    if (state) handle.dataset.drag = state;
    else delete handle.dataset.drag;
  }

  // sound: { id, title, localWavPath }
  function dragSound(sound, handle) {
    busy(handle, "dragging");
    return native("startSingleSoundWavDrag", { id: String(sound.id || ""), title: sound.title || "",
                                               localWavPath: sound.localWavPath || "", requireMouseDown: true })
      .then(function (reply) {
        busy(handle);
        api.last = reply;
        var name = sound.title || "Sound " + sound.id;
        if (!reply || typeof reply !== "object")
          showError("\u201c" + name + "\u201d could not be dragged out", { error: "no answer" });
        else if (reply.missingLocalWav)
          showError("\u201c" + name + "\u201d has no WAV in the samples folder yet: download it first", null);
        else if (reply.dropped)
          show("Dropped " + fileName(reply.filePath));
        return reply;
      });
  }

  // A handle on each browser row of a sound.
  function soundHandle(row, item, isPackRow) {
    if (isPackRow) return;
    var handle = document.createElement("button");
    handle.className = "dragOut";
    handle.textContent = "\u21f2";
    handle.title = "Hold and drag the sound's WAV into the host";
    handle.classList.toggle("noWav", !item.localWavPath);
    handle.addEventListener("pointerdown", function (e) {
      e.preventDefault();
      dragSound({ id: item.id, title: item.title || "", localWavPath: item.localWavPath || "" }, handle);
    });
    row.appendChild(handle);
  }

  // A handle in each layer's head for the sound it holds (hidden while the layer is empty).
  function layerHandles() {
    (page().layers || []).forEach(function (layer, i) {
      var head = layer.node.querySelector(".head");
      if (!head || head.querySelector(".dragOut")) return;
      var handle = document.createElement("button");
      handle.className = "dragOut ghost";
      handle.textContent = "\u21f2";
      handle.title = "Hold and drag this layer's WAV into the host";
      handle.addEventListener("pointerdown", function (e) {
        e.preventDefault();
        var s = page().saved().layers[i];
        if (!s.soundId) return;
        dragSound({ id: s.soundId, title: s.title, localWavPath: s.localWavPath || "" }, handle);
      });
      head.insertBefore(handle, head.querySelector(".clear"));
    });
  }

  // ---- the stem ------------------------------------------------------------------------

  function showStemLength(seconds) {
    if ([8, 16, 30].indexOf(Number(seconds)) < 0) return;
    stemSeconds = Number(seconds);
    $("stemDrag").textContent = "Drag stem \u00b7 " + stemSeconds + " s";
    $("stemDrag").dataset.seconds = String(stemSeconds);
  }

  // While the plug-in renders the stem (on its workers, from the scene as it sounded at the
  // press), the handle shows how far it is; the drag starts when the file is ready.
  function watchRender(handle) {
    function ask() {
      native("getStemDragProgress").then(function (p) {
        if (!timer || !p || typeof p !== "object" || !p.rendering) return;
        api.progressSeen = true;
        var percent = Math.max(0, Math.min(100, Math.round(Number(p.progress) * 100) || 0));
        handle.dataset.progress = percent + " %";
        handle.style.setProperty("--done", percent + "%");
      });
    }
    var timer = setInterval(ask, 200);
    ask();
    return function () {
      clearInterval(timer);
      timer = 0;
      delete handle.dataset.progress;
      handle.style.removeProperty("--done");
    };
  }

  function dragStem() {
    var handle = $("stemDrag");
    if (handle.dataset.drag === "rendering") return Promise.resolve(null);
    busy(handle, "rendering");
    var stopWatching = watchRender(handle);
    var name = $("sceneName").value.trim() || "Zevir scene";
    return native("startAmbienceStemWavDrag", { sceneName: name, durationSec: stemSeconds }).then(function (reply) {
      stopWatching();
      busy(handle);
      api.last = reply;
      if (!reply || typeof reply !== "object" || reply.ok !== true) {
        showError("The stem could not be rendered", { error: reply && reply.error || "the plug-in did not answer" });
        return reply;
      }
      if (reply.dropped) {
        show("Stem dropped: " + fileName(reply.filePath));
        return reply;
      }
      if (reply.mouseReleased)
        showError("The stem was not dragged", { error: "the button was let go before the stem was ready; " +
                                                       "hold the handle until the drag starts" });
      // Not dropped anywhere: the plug-in has removed the file its render made.
      return native("cleanupCancelledDragWav", reply.filePath).then(function () { return reply; });
    });
  }

  $("stemDrag").addEventListener("pointerdown", function (e) {
    e.preventDefault();
    dragStem();
  });
  // The settings sheet changes the stored length; the handle follows it.
  $("stemDuration").addEventListener("change", function () { showStemLength($("stemDuration").value); });

  if (page()) {
    page().decorateResultRow(soundHandle);
    layerHandles();
    page().whenOpened(function () {
      native("getPluginSettings").then(function (s) { if (s && typeof s === "object") showStemLength(s.stemDurationSec); });
    });
  }
  showStemLength(stemSeconds);
})();
