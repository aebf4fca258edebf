// The page of "Deze Loops": catalog search and preview, four lanes with their controls,
// master controls and loop stacks. Everything it knows of the engine comes from the events
// "hostStateChange" (full state) and "hostRealtimeTick" (positions and meters); everything it
// changes goes through the plug-in's native functions.
(function () {
  "use strict";

  var juce = window.__JUCE__;
  var $ = function (id) { return document.getElementById(id); };
  var state = null;           // the last "hostStateChange"
  var held = new Set();       // controls the user is dragging: pushes do not move them
  var results = [];
  var page = 1, totalPages = 1;

  // ---- native side -----------------------------------------------------------------

  function native(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (!juce || typeof juce.getNativeFunction !== "function")
      return Promise.resolve({ ok: false, success: false, error: "No native side" });
    return juce.getNativeFunction(name).apply(null, args).then(function (reply) {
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

  function setStatus(text, kind) {
    var el = $("nativeStatus");
    el.textContent = text;
    el.dataset.native = kind;
  }

  // ---- controls ----------------------------------------------------------------------

  // A labelled slider. `param` names the host parameter, so a drag is one gesture towards
  // the host; `send` gets the slider's value.
  function slider(parent, label, key, min, max, step, value, param, send) {
    var wrap = document.createElement("label");
    var head = document.createElement("span");
    var out = document.createElement("output");
    var input = document.createElement("input");
    input.type = "range";
    input.min = min; input.max = max; input.step = step; input.value = value;
    input.dataset.key = key;
    head.textContent = label + " ";
    out.textContent = format(value, step);
    head.appendChild(out);
    wrap.appendChild(head);
    wrap.appendChild(input);
    parent.appendChild(wrap);

    var heldId = parent.id + ":" + key;
    input.addEventListener("pointerdown", function () {
      held.add(heldId);
      if (param) native("beginParamGesture", { paramId: param() });
    });
    var release = function () {
      if (!held.has(heldId)) return;
      held.delete(heldId);
      if (param) native("endParamGesture", { paramId: param() });
    };
    input.addEventListener("pointerup", release);
    input.addEventListener("pointercancel", release);
    input.addEventListener("input", function () {
      out.textContent = format(Number(input.value), step);
      send(Number(input.value));
    });
    return {
      set: function (v) {
        if (held.has(heldId) || typeof v !== "number" || !isFinite(v)) return;
        input.value = v;
        out.textContent = format(v, step);
      }
    };
  }

  function format(v, step) {
    var decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    var text = Number(v).toFixed(decimals);
    return /^-0(\.0+)?$/.test(text) ? text.substring(1) : text;
  }

  // ---- lanes -------------------------------------------------------------------------

  var laneDsp = [
    ["volume", "Gain", 0, 1.5, 0.01, 0.85, "Gain"],
    ["pan", "Pan", -1, 1, 0.01, 0, "Pan"],
    ["pitch", "Pitch st", -12, 12, 1, 0, "Pitch"],
    ["hpfHz", "High-pass Hz", 20, 2000, 1, 20, "Hpf"],
    ["lpfHz", "Low-pass Hz", 200, 20000, 10, 20000, "Lpf"],
    ["lowGainDb", "Low dB", -12, 12, 0.1, 0, "Low"],
    ["highGainDb", "High dB", -12, 12, 0.1, 0, "High"],
    ["driveAmt", "Drive", 0, 1, 0.01, 0, "Drive"],
    ["punchAmt", "Punch", -1, 1, 0.01, 0, "Punch"]
  ];
  var lanes = [];

  function buildLanes() {
    var template = $("laneTemplate");
    for (var i = 0; i < 4; ++i) {
      var node = template.content.firstElementChild.cloneNode(true);
      node.dataset.index = i;
      node.querySelector(".laneNo").textContent = "Lane " + (i + 1);
      var controls = node.querySelector(".controls");
      controls.id = "lane" + i;
      var lane = { node: node, sliders: {}, info: null };
      laneDsp.forEach(function (d) {
        lane.sliders[d[0]] = slider(controls, d[1], d[0], d[2], d[3], d[4], d[5],
          function () { return "lane" + (lane.index + 1) + d[6]; },
          function (v) {
            var values = { trackIndex: lane.index };
            values[d[0]] = v;
            native("setNativeTrackDsp", values);
          });
      });
      lane.index = i;
      wireLane(lane);
      $("lanes").appendChild(node);
      lanes.push(lane);
    }
  }

  function wireLane(lane) {
    var n = lane.node, i = lane.index;
    var mix = function () {
      native("setNativeTrackParams", {
        trackIndex: i,
        volume: Number(n.querySelector(".controls input[data-key=volume]").value),
        mute: n.querySelector("[data-act=mute]").checked,
        solo: n.querySelector("[data-act=solo]").checked
      });
    };
    n.querySelector("[data-act=play]").onclick = function () {
      native("setNativeTrackPlaying", { trackIndex: i, playing: true });
    };
    n.querySelector("[data-act=stop]").onclick = function () {
      native("setNativeTrackPlaying", { trackIndex: i, playing: false });
    };
    n.querySelector("[data-act=clear]").onclick = function () {
      native("clearNativeTrackSound", { trackIndex: i });
    };
    n.querySelector("[data-act=mute]").onchange = mix;
    n.querySelector("[data-act=solo]").onchange = mix;
    // The drag starts while the button is held: the plug-in renders the lane if needed and
    // hands the file to the host's drop target.
    n.querySelector("[data-act=drag]").onpointerdown = function () {
      var t = lane.info || {};
      native("startNativeProcessedLaneDrag", {
        trackIndex: i, id: t.soundId || "", title: t.title || "", localWavPath: t.localWavPath || ""
      }).then(function (reply) {
        if (reply && reply.ok === false && reply.error) setStatus(reply.error, "ok");
      });
    };
  }

  function renderLane(lane, t) {
    lane.info = t;
    var n = lane.node;
    n.classList.toggle("playing", !!t.isPlaying);
    n.classList.toggle("queued", !!t.isQueued);
    var title = n.querySelector(".title");
    title.textContent = t.isLoaded ? (t.title || t.soundId || "loaded") : "empty";
    title.classList.toggle("muted", !t.isLoaded);
    n.querySelector(".badge").textContent = t.isLoaded
      ? [t.bpm ? Math.round(t.bpm) + " BPM" : "", t.keySignature || "", t.isPlaying ? "playing" : t.isQueued ? "queued" : "stopped"]
          .filter(Boolean).join(" · ")
      : "";
    n.querySelector("[data-act=mute]").checked = !!t.isMuted;
    n.querySelector("[data-act=solo]").checked = !!t.isSoloed;
    laneDsp.forEach(function (d) { lane.sliders[d[0]].set(t[d[0]]); });
    setFill(n.querySelector(".progress .fill"), t.progress);
    setFill(n.querySelector(".meter .fill"), Math.max(t.peakL || 0, t.peakR || 0));
  }

  function setFill(el, fraction) {
    var f = Math.max(0, Math.min(1, Number(fraction) || 0));
    el.style.width = (f * 100).toFixed(1) + "%";
  }

  // ---- master ------------------------------------------------------------------------

  var master = {};
  function buildMaster() {
    var box = $("master");
    var send = function (key) { return function (v) { var o = {}; o[key] = v; native("setNativeMasterDsp", o); }; };
    master.masterGain = slider(box, "Output", "gain", 0, 1.5, 0.01, 1, function () { return "masterOutput"; }, send("gain"));
    master.masterGlue = slider(box, "Glue", "glue", 0, 1, 0.01, 0, function () { return "masterGlue"; }, send("glue"));
    master.masterDjFilter = slider(box, "DJ filter", "djFilter", -1, 1, 0.01, 0, function () { return "masterDjFilter"; }, send("djFilter"));
    master.masterWidth = slider(box, "Width", "width", 0, 2, 0.01, 1, function () { return "masterWidth"; }, send("width"));
    master.masterReverbMix = slider(box, "Reverb", "reverbMix", 0, 1, 0.01, 0, function () { return "masterReverb"; }, send("reverbMix"));
    master.masterReverbMode = slider(box, "Reverb mode", "reverbMode", 0, 5, 1, 0, null, send("reverbMode"));
    master.globalPitchSemitones = slider(box, "Global pitch", "semitones", -12, 12, 1, 0, function () { return "globalPitch"; },
      function (v) { native("setNativeGlobalPitch", { semitones: v }); });
  }

  // ---- state from the plug-in -----------------------------------------------------------

  function renderState(s) {
    state = s;
    $("hostBpm").textContent = Number(s.bpm || 0).toFixed(2);
    $("hostPlaying").textContent = s.isPlaying ? "playing" : "stopped";
    $("hostName").textContent = s.hostName || "";
    $("syncEnabled").checked = !!s.syncEnabled;
    $("bpmSync").checked = !!s.bpmSyncEnabled;
    $("smartLoop").checked = !!s.smartLoopEnabled;
    $("division").value = String(s.quantizeDivision || 0);
    if (s.luftsMode) $("luftsMode").value = s.luftsMode;
    Object.keys(master).forEach(function (k) { master[k].set(s[k]); });
    $("auditionTitle").textContent = s.auditionSoundId ? (titleOf(s.auditionSoundId) || s.auditionSoundId) : "none";
    $("auditionProgress").value = s.auditionProgress || 0;
    setFill($("masterMeter"), Math.max(s.masterPeakL || 0, s.masterPeakR || 0));
    $("masterLufs").textContent = Number(s.masterMomentaryLufs || -70).toFixed(1);
    (s.tracks || []).forEach(function (t, i) { if (lanes[i]) renderLane(lanes[i], t); });
    document.body.dataset.lanesPlaying = (s.tracks || []).map(function (t) { return t.isPlaying ? 1 : 0; }).join("");
  }

  function renderTick(k) {
    $("hostBpm").textContent = Number(k.bpm || 0).toFixed(2);
    $("hostPlaying").textContent = k.isPlaying ? "playing" : "stopped";
    $("auditionProgress").value = k.audProg || 0;
    setFill($("masterMeter"), Math.max(k.mPkL || 0, k.mPkR || 0));
    $("masterLufs").textContent = Number(k.lufs === undefined ? -70 : k.lufs).toFixed(1);
    for (var i = 0; i < lanes.length; ++i) {
      var n = lanes[i].node;
      if (k.p) setFill(n.querySelector(".progress .fill"), k.p[i]);
      if (k.pkL && k.pkR) setFill(n.querySelector(".meter .fill"), Math.max(k.pkL[i] || 0, k.pkR[i] || 0));
      if (k.q) n.classList.toggle("queued", !!k.q[i]);
    }
  }

  function titleOf(id) {
    for (var i = 0; i < results.length; ++i)
      if (String(results[i].id) === String(id)) return results[i].title;
    return "";
  }

  // ---- library -----------------------------------------------------------------------

  function search(toPage) {
    page = Math.max(1, toPage || 1);
    var request = { query: $("query").value, role: $("role").value, page: page, limit: 50 };
    var bpm = parseInt($("bpm").value, 10);
    if (bpm > 0) { request.bpm = bpm; request.bpm_tolerance = 3; }
    return native("searchCatalog", request).then(function (reply) {
      if (!reply || !reply.success) {
        $("catalogStatus").textContent = (reply && reply.error) || "Search failed";
        results = [];
      } else {
        results = reply.sounds || [];
        totalPages = Math.max(1, reply.totalPages || 1);
        $("catalogStatus").textContent = reply.total + " loops";
      }
      $("pageInfo").textContent = page + " / " + totalPages;
      renderResults();
    });
  }

  function renderResults() {
    var list = $("results");
    list.textContent = "";
    results.forEach(function (s) {
      var li = document.createElement("li");
      li.dataset.soundId = s.id;
      var name = document.createElement("span");
      name.textContent = s.title || ("#" + s.id);
      var load = document.createElement("span");
      load.className = "load";
      var preview = document.createElement("button");
      preview.textContent = "▶";
      preview.title = "Preview";
      preview.onclick = function () { audition(s); };
      load.appendChild(preview);
      for (var i = 0; i < 4; ++i) {
        var b = document.createElement("button");
        b.textContent = String(i + 1);
        b.title = "Load into lane " + (i + 1);
        b.dataset.lane = i;
        b.onclick = (function (lane) { return function () { loadIntoLane(s, lane, false); }; })(i);
        load.appendChild(b);
      }
      var meta = document.createElement("span");
      meta.className = "meta";
      meta.textContent = [s.bpm ? s.bpm + " BPM" : "", s.key || "", s.packTitle || ""].filter(Boolean).join(" · ");
      li.appendChild(name);
      li.appendChild(load);
      li.appendChild(meta);
      list.appendChild(li);
    });
  }

  function soundRequest(s) {
    return {
      id: String(s.id), title: s.title || "", audioUrl: s.audioUrl || "", bpm: s.bpm || 0,
      productId: s.productId === undefined ? "" : String(s.productId), packTitle: s.packTitle || "",
      labelName: s.labelName || "", key: s.key || "", artwork: s.artwork || "", localWavPath: s.localWavPath || ""
    };
  }

  function loadIntoLane(s, lane, autoPlay) {
    var request = soundRequest(s);
    request.trackIndex = lane;
    request.loop = true;
    request.volume = 0.85;
    request.autoPlay = !!autoPlay;
    return native("setNativeTrackSound", request).then(function (reply) {
      if (!reply || !reply.ok) setStatus("Could not load " + (s.title || s.id), "ok");
      return reply;
    });
  }

  function audition(s) {
    var request = soundRequest(s);
    request.loop = true;
    request.volume = Number($("auditionVolume").value);
    request.category = s.category || "";
    native("playNativeAudition", request);
  }

  // ---- loop stacks ----------------------------------------------------------------------

  function stackPreset(name) {
    var tracks = (state && state.tracks) || [];
    return {
      name: name,
      bpm: state ? state.bpm : 120,
      updatedAt: new Date().toISOString(),
      arrangerTracks: tracks.map(function (t) {
        var lane = {
          id: t.soundId, title: t.title, bpm: t.bpm, productId: t.productId, packTitle: t.packTitle,
          labelName: t.labelName, key: t.keySignature, localWavPath: t.localWavPath,
          isMuted: t.isMuted, isSoloed: t.isSoloed
        };
        laneDsp.forEach(function (d) { lane[d[0]] = t[d[0]]; });
        return lane;
      })
    };
  }

  function listStacks() {
    return native("listLocalLoopStacks").then(function (list) {
      var ul = $("stacks");
      ul.textContent = "";
      (Array.isArray(list) ? list : []).forEach(function (d) {
        var li = document.createElement("li");
        var name = document.createElement("span");
        name.textContent = d.name + (d.bpm ? " · " + d.bpm + " BPM" : "") + (d.laneCount ? " · " + d.laneCount + " lanes" : "");
        var load = document.createElement("button");
        load.textContent = "Load";
        load.onclick = function () { loadStack(d.fileName); };
        var del = document.createElement("button");
        del.textContent = "✕";
        del.title = "Delete";
        del.onclick = function () {
          native("deleteLocalLoopStack", { fileName: d.fileName }).then(listStacks);
        };
        li.appendChild(name);
        li.appendChild(load);
        li.appendChild(del);
        ul.appendChild(li);
      });
    });
  }

  function loadStack(fileName) {
    return native("loadLocalLoopStack", { fileName: fileName }).then(function (reply) {
      if (!reply || !reply.ok || !reply.preset || !Array.isArray(reply.preset.arrangerTracks)) return;
      reply.preset.arrangerTracks.slice(0, 4).forEach(function (t, i) {
        if (!t || !t.id) { native("clearNativeTrackSound", { trackIndex: i }); return; }
        var request = soundRequest(t);
        request.trackIndex = i;
        request.volume = typeof t.volume === "number" ? t.volume : 0.85;
        request.loop = true;
        native("setNativeTrackSound", request).then(function () {
          var dsp = { trackIndex: i };
          laneDsp.forEach(function (d) { if (typeof t[d[0]] === "number") dsp[d[0]] = t[d[0]]; });
          native("setNativeTrackDsp", dsp);
        });
      });
    });
  }

  // ---- start -------------------------------------------------------------------------

  function wireTop() {
    $("playAll").onclick = function () { native("playAllTracks"); };
    $("stopAll").onclick = function () { native("stopAllTracks"); };
    $("clearAll").onclick = function () { native("clearAllTracks"); };
    $("syncEnabled").onchange = function () {
      native("setNativeSyncEnabled", { enabled: this.checked, division: Number($("division").value) });
    };
    $("division").onchange = function () {
      native("setNativeSyncEnabled", { enabled: $("syncEnabled").checked, division: Number(this.value) });
    };
    $("bpmSync").onchange = function () { native("setNativeBpmSyncEnabled", { enabled: this.checked }); };
    $("smartLoop").onchange = function () { native("setNativeSmartLoopEnabled", { enabled: this.checked }); };
    $("luftsMode").onchange = function () { native("setLuftsMode", this.value); };
    $("auditionStop").onclick = function () { native("stopNativeAudition"); };
    $("auditionVolume").oninput = function () { native("setNativeAuditionVolume", { volume: Number(this.value) }); };
    $("searchForm").onsubmit = function (e) { e.preventDefault(); search(1); };
    $("prevPage").onclick = function () { if (page > 1) search(page - 1); };
    $("nextPage").onclick = function () { if (page < totalPages) search(page + 1); };
    $("stackForm").onsubmit = function (e) {
      e.preventDefault();
      var name = $("stackName").value.trim();
      if (!name) return;
      native("saveLocalLoopStack", { name: name, preset: stackPreset(name) }).then(listStacks);
    };
    $("mixDrag").onpointerdown = function () {
      native("startNativeMixDrag", { stackName: $("stackName").value.trim() }).then(function (reply) {
        if (reply && reply.ok === false && reply.error) setStatus(reply.error, "ok");
      });
    };
    // Space starts and stops the host's transport, as it would without the plug-in window.
    document.addEventListener("keydown", function (e) {
      var typing = e.target && (e.target.tagName === "INPUT" || e.target.tagName === "SELECT");
      if (e.code === "Space" && !typing) { e.preventDefault(); native("forwardSpaceToHost"); }
    });
  }

  buildLanes();
  buildMaster();
  wireTop();
  on("hostStateChange", renderState);
  on("hostRealtimeTick", renderTick);

  // The page's own check that it reached the plug-in: a status call that must answer.
  window.dezePage = { native: native, search: search, loadIntoLane: loadIntoLane, state: function () { return state; } };
  native("getCatalogStatus").then(function (status) {
    if (status && typeof status === "object" && "isReady" in status) {
      setStatus(status.isReady ? status.soundCount + " loops in the catalog" : (status.message || "catalog not ready"), "ok");
      if (status.isReady) search(1);
    } else {
      setStatus((status && status.error) || "plug-in not reachable", "failed");
    }
    emit("requestHostState");
    listStacks();
  });
})();
