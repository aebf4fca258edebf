// Filling the layers and previewing sounds on the page of "Deze Zevir": "loadLayerSound",
// "loadSceneLayersBatch", "playBrowserAudition" and "stopBrowserAudition". A layer shows that
// it is loading, then its new sound's waveform (the extremes of each bin, the RMS inside) or
// the failure; the preview row shows what plays and keeps its own volume. A reduced copy of
// each waveform lives in the page's saved state, so a reopened window draws it again.
(function () {
  "use strict";

  var LETTERS = ["A", "B", "C", "D"];
  var SAVED_BINS = 160; // points of a saved waveform

  // 640 bins → 160 points (each the extreme `pick` of its bins), rounded to two decimals:
  // a few kB of saved state.
  function reduce(values, pick) {
    if (!Array.isArray(values) || !values.length) return [];
    var out = [], step = values.length / SAVED_BINS;
    for (var i = 0; i < SAVED_BINS; ++i) {
      var from = Math.floor(i * step), to = Math.max(from + 1, Math.floor((i + 1) * step)), v = Number(values[from]) || 0;
      for (var k = from + 1; k < to && k < values.length; ++k) v = pick(v, Number(values[k]) || 0);
      out.push(Math.round(v * 100) / 100);
    }
    return out;
  }

  function waveOf(reply) {
    return { max: reduce(reply.peaksMax || reply.peaks, Math.max), min: reduce(reply.peaksMin, Math.min),
             rms: reduce(reply.peaksRms, Math.max) };
  }

  /* options: { B (call, isFailure, showMessage, showError), saved (the page's saved state),
                save() (after a change of it), node(i) (the layer's element),
                onLoaded(i) (after a layer's saved entry changed) } */
  window.ZevirLoading = function (options) {
    var B = options.B, saved = options.saved;
    var pending = [0, 0, 0, 0]; // the newest load of each layer; older replies are ignored
    saved.layers.forEach(function (l) { if (!l.wave) l.wave = { max: [], min: [], rms: [] }; });
    if (typeof saved.view.previewVolume !== "number") saved.view.previewVolume = 0.85;

    function setState(i, state) {
      var node = options.node(i);
      if (node) node.dataset.load = state;
    }

    // The layer's saved entry from a load's reply; the request's role and root note, which
    // the reply does not repeat, go with it (a WAV download loads the layer again with them).
    function take(i, reply, request) {
      var s = saved.layers[i];
      s.soundId = String(reply.id || "");
      s.title = reply.title || "";
      s.audioUrl = reply.audioUrl || "";
      s.localWavPath = reply.localWavPath || "";
      s.role = request && request.role || "";
      if (request && typeof request.rootMidiNote === "number") s.rootMidiNote = request.rootMidiNote;
      else delete s.rootMidiNote;
      s.wave = waveOf(reply);
      setState(i, "ok");
      options.onLoaded(i);
    }

    function failed(i, reply, title) {
      setState(i, "failed");
      B.showError("Layer " + LETTERS[i] + ": \u201c" + (title || "the sound") + "\u201d could not be loaded",
                  { error: reply && reply.error ? reply.error : "the plug-in gave no reason" });
    }

    // One sound (with optional fallbacks and minimum) into layer i.
    function loadIntoLayer(i, item, extra) {
      var request = { layerIndex: i, id: String(item.id), title: item.title || "", packTitle: item.packTitle || "",
                      labelName: item.labelName || "", audioUrl: item.audioUrl || "", localWavPath: item.localWavPath || "",
                      role: item.role || "" };
      if (typeof item.rootMidiNote === "number") request.rootMidiNote = item.rootMidiNote;
      Object.keys(extra || {}).forEach(function (k) { request[k] = extra[k]; });
      var mine = ++pending[i];
      setState(i, "loading");
      return B.call("loadLayerSound", request).then(function (r) {
        if (mine !== pending[i]) return r; // a newer load of this layer is on its way
        if (r && r.ok === true) take(i, r, request);
        else failed(i, r, item.title);
        return r;
      });
    }

    // Several layer requests at once (a generated scene); each entry names its layer.
    function loadBatch(requests) {
      var mine = {};
      requests.forEach(function (r) {
        var i = Number(r.layerIndex) || 0;
        if (i >= 0 && i < 4) { mine[i] = ++pending[i]; setState(i, "loading"); }
      });
      return B.call("loadSceneLayersBatch", requests).then(function (list) {
        if (!Array.isArray(list)) {
          Object.keys(mine).forEach(function (i) { if (mine[i] === pending[i]) failed(Number(i), list); });
          return list;
        }
        list.forEach(function (entry) {
          var i = entry && Number(entry.layerIndex);
          if (!(i >= 0 && i < 4) || mine[i] !== pending[i]) return;
          if (entry.ok === true) take(i, entry, requests.filter(function (q) { return Number(q.layerIndex) === i; }).pop());
          else failed(i, entry, entry.title);
        });
        return list;
      });
    }

    function cleared(i) {
      ++pending[i];
      saved.layers[i].wave = { max: [], min: [], rms: [] };
      setState(i, "");
    }

    // Draws layer i's saved waveform (and the playhead when given) into its canvas.
    function drawWave(i, canvas, playhead) {
      var g = canvas.getContext("2d"), w = canvas.width, h = canvas.height, mid = h / 2;
      var wave = saved.layers[i].wave || {}, max = wave.max || [], min = wave.min || [], rms = wave.rms || [];
      g.clearRect(0, 0, w, h);
      if (!max.length) {
        g.fillStyle = "#2a2c31";
        g.fillRect(0, mid, w, 1);
        return;
      }
      for (var x = 0; x < w; ++x) {
        var k = Math.floor(x * max.length / w);
        var top = Math.max(0, Number(max[k]) || 0), bottom = min.length ? Math.min(0, Number(min[k]) || 0) : -top;
        g.fillStyle = "#2f6f68";
        g.fillRect(x, mid - top * mid, 1, Math.max(1, (top - bottom) * mid));
        var r = Number(rms[k]) || 0;
        if (r > 0) {
          g.fillStyle = "#5fd3c4";
          g.fillRect(x, mid - r * mid, 1, Math.max(1, 2 * r * mid));
        }
      }
      if (typeof playhead === "number" && playhead >= 0 && playhead <= 1) {
        g.fillStyle = "#ffd166";
        g.fillRect(Math.floor(playhead * (w - 1)), 0, 1, h);
      }
    }

    // ---- the preview -------------------------------------------------------------------

    var row = document.getElementById("previewRow");
    var nowPlaying = document.getElementById("previewTitle");
    var volume = document.getElementById("previewVolume");
    var previewSeq = 0;

    function showPreview(state, title) {
      if (!row) return;
      row.dataset.state = state;
      nowPlaying.textContent = state === "playing" ? title : state === "loading" ? "loading " + title + "…" : "no preview";
    }

    function audition(item) {
      var mine = ++previewSeq, title = item.title || String(item.id);
      showPreview("loading", title);
      return B.call("playBrowserAudition", { id: String(item.id), audioUrl: item.audioUrl || "",
                                             localWavPath: item.localWavPath || "", volume: saved.view.previewVolume })
        .then(function (r) {
          if (mine !== previewSeq) return r; // a newer preview or a stop came first
          if (r === true) showPreview("playing", title);
          else {
            showPreview("idle");
            B.showError("Preview: \u201c" + title + "\u201d could not be played",
                        { error: r && r.error ? r.error : "its sound could not be fetched or read (check the media host)" });
          }
          return r;
        });
    }

    function stopAudition() {
      ++previewSeq;
      showPreview("idle");
      return B.call("stopBrowserAudition");
    }

    if (volume) {
      volume.value = String(saved.view.previewVolume);
      volume.addEventListener("change", function () {
        saved.view.previewVolume = Number(volume.value);
        options.save();
      });
    }
    var stop = document.getElementById("auditionStop");
    if (stop) stop.addEventListener("click", stopAudition);
    showPreview("idle");

    return {
      loadIntoLayer: loadIntoLayer, loadBatch: loadBatch, cleared: cleared, drawWave: drawWave,
      audition: audition, stopAudition: stopAudition,
      applySaved: function () { if (volume) volume.value = String(saved.view.previewVolume); }
    };
  };
})();
