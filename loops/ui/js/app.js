// The page of "Deze Loops": four lanes with their controls, master controls, and the
// catalog search, preview and loop stacks of js/library.js. Everything it knows of the engine comes from the events
// "hostStateChange" (full state) and "hostRealtimeTick" (positions and meters); everything it
// changes goes through the plug-in's native functions. Its own picture of the instance
// (lanes, settings, view) is saved into the plug-in after every change, so a host project
// and a reopened window get it back.
(function () {
  "use strict";

  var kit = window.DezeKit;
  var R = window.DezeRecords;
  var Knob = kit.Knob;
  var $ = function (id) { return document.getElementById(id); };
  var state = null;           // the last "hostStateChange"
  var sounds = new Map();     // what the page knows of each sound by id (its audio address above all)

  // ---- native side (the suite's kit: kit/bridge.js) ----------------------------------

  var bridge = kit.bridge({
    onLost: function () {
      $("connectionLost").hidden = false;
      setStatus("plug-in not reachable", "failed");
    }
  });
  var native = bridge.native, on = bridge.on, emit = bridge.emit;
  var messages = kit.messageLine($("message"));
  var showMessage = messages.show, endProgress = messages.endProgress, showError = messages.showError;
  var reportFailure = messages.reportFailure, isFailure = kit.isFailure;

  function setStatus(text, kind) {
    var el = $("nativeStatus");
    el.textContent = text;
    el.dataset.native = kind;
  }

  // ---- lanes -------------------------------------------------------------------------

  // key, label, min, max, step, default, parameter suffix, fine step, px per step, unit
  var laneDsp = [
    ["volume", "Gain", 0, 1.5, 0.01, 0.85, "Gain", 0.001],
    ["pan", "Pan", -1, 1, 0.01, 0, "Pan", 0.001],
    ["pitch", "Pitch", -12, 12, 1, 0, "Pitch", 0.01, 12, " st"],
    ["hpfHz", "HPF", 20, 2000, 1, 20, "Hpf", 1],
    ["lpfHz", "LPF", 200, 20000, 10, 20000, "Lpf", 1],
    ["lowGainDb", "Low", -12, 12, 0.1, 0, "Low", 0.01],
    ["highGainDb", "High", -12, 12, 0.1, 0, "High", 0.01],
    ["driveAmt", "Drive", 0, 1, 0.01, 0, "Drive", 0.001],
    ["punchAmt", "Punch", -1, 1, 0.01, 0, "Punch", 0.001]
  ];
  var lanes = [];

  function emptyTrack(i) {
    return { index: i, isLoaded: false, soundId: "", volume: 0.85, pitch: 0, speedMultiplier: 1, outputBusMode: 0 };
  }

  // Each lane is built by its own call, so every handler below closes over that lane alone.
  function buildLane(i) {
    var node = $("laneTemplate").content.firstElementChild.cloneNode(true);
    node.dataset.index = i;
    node.querySelector(".laneNo").textContent = "Lane " + (i + 1);
    var lane = { index: i, node: node, knobs: {}, track: emptyTrack(i) };
    var box = node.querySelector(".knobs");
    box.id = "lane" + i;
    laneDsp.forEach(function (d) {
      var paramId = "lane" + (i + 1) + d[6];
      lane.knobs[d[0]] = new Knob(box, Object.assign(kit.paramGestures(native, paramId), {
        key: d[0], label: d[1], min: d[2], max: d[3], step: d[4], value: d[5], defaultValue: d[5],
        fineStep: d[7], pixelsPerStep: d[8], unit: d[9],
        onInput: function (v) {
          lane.track[d[0]] = v;
          var values = { trackIndex: i };
          values[d[0]] = v;
          native("setNativeTrackDsp", values);
          scheduleSave();
        }
      }));
    });
    wireLane(lane);
    $("lanes").appendChild(node);
    return lane;
  }

  function q(lane, sel) { return lane.node.querySelector(sel); }

  function sendMix(lane) {
    native("setNativeTrackParams", {
      trackIndex: lane.index, volume: lane.knobs.volume.value,
      mute: q(lane, "[data-act=mute]").checked, solo: q(lane, "[data-act=solo]").checked
    });
    lane.track.isMuted = q(lane, "[data-act=mute]").checked;
    lane.track.isSoloed = q(lane, "[data-act=solo]").checked;
    scheduleSave();
  }

  function regionOf(t) {
    return {
      trackIndex: t.index, loopStartBeats: t.loopStartBeats || 0, loopLengthBeats: t.loopLengthBeats || 0,
      phaseOffsetBeats: t.phaseOffsetBeats || 0, speedMultiplier: t.speedMultiplier || 1, reversePlayback: !!t.reversePlayback
    };
  }

  function wireLane(lane) {
    var i = lane.index;
    q(lane, "[data-act=play]").onclick = function () { native("setNativeTrackPlaying", { trackIndex: i, playing: true }); };
    q(lane, "[data-act=stop]").onclick = function () { native("setNativeTrackPlaying", { trackIndex: i, playing: false }); };
    q(lane, "[data-act=clear]").onclick = function () {
      native("clearNativeTrackSound", { trackIndex: i }).then(function (reply) {
        if (!reply || reply.ok === false) showError("Lane " + (i + 1) + " could not be cleared", reply);
        scheduleSave();
      });
    };
    q(lane, "[data-act=mute]").onchange = function () { sendMix(lane); };
    q(lane, "[data-act=solo]").onchange = function () { sendMix(lane); };
    q(lane, "[data-act=lock]").onchange = function () {
      lane.track.isLocked = this.checked;
      native("setNativeTrackLocked", { trackIndex: i, locked: this.checked });
      scheduleSave();
    };
    q(lane, "[data-act=speed]").onchange = function () {
      lane.track.speedMultiplier = Number(this.value);
      native("setNativeTrackRegion", regionOf(lane.track));
      scheduleSave();
    };
    q(lane, "[data-act=bus]").onchange = function () {
      lane.track.outputBusMode = Number(this.value) === 1 ? 1 : 0;
      native("setNativeTrackOutputBus", { trackIndex: i, mode: lane.track.outputBusMode });
      scheduleSave();
    };
    // The drag starts while the button is held: the plug-in renders the lane if needed and
    // hands the file to the host's drop target. A streamed loop gets its WAV file first.
    q(lane, "[data-act=drag]").onpointerdown = function () { dragLane(lane); };
  }

  function renderLane(lane, t) {
    lane.track = Object.assign({}, t);
    var n = lane.node;
    n.classList.toggle("playing", !!t.isPlaying);
    n.classList.toggle("queued", !!t.isQueued);
    var title = q(lane, ".title");
    title.textContent = t.isLoaded ? (t.title || t.soundId || "loaded") : "empty";
    title.classList.toggle("muted", !t.isLoaded);
    q(lane, ".badge").textContent = t.isLoaded
      ? [t.bpm ? Math.round(t.bpm) + " BPM" : "", t.keySignature || "", t.isPlaying ? "playing" : t.isQueued ? "queued" : "stopped"]
          .filter(Boolean).join(" · ")
      : "";
    q(lane, "[data-act=mute]").checked = !!t.isMuted;
    q(lane, "[data-act=solo]").checked = !!t.isSoloed;
    q(lane, "[data-act=lock]").checked = !!t.isLocked;
    q(lane, "[data-act=speed]").value = String(t.speedMultiplier === 0.5 || t.speedMultiplier === 2 ? t.speedMultiplier : 1);
    q(lane, "[data-act=bus]").value = t.outputBusMode === 1 ? "1" : "0";
    laneDsp.forEach(function (d) { lane.knobs[d[0]].set(t[d[0]]); });
    setFill(q(lane, ".progress .fill"), t.progress);
    setFill(q(lane, ".meter .fill"), Math.max(t.peakL || 0, t.peakR || 0));
  }

  var setFill = kit.setFill;

  // ---- lane sounds -------------------------------------------------------------------

  function remember(s) {
    if (s && s.id !== undefined && s.id !== "") {
      var old = sounds.get(String(s.id)) || {};
      sounds.set(String(s.id), Object.assign({}, old, R.soundRequest(Object.assign({}, old, s))));
    }
  }
  function soundOf(id) { return id ? sounds.get(String(id)) : undefined; }

  function loadIntoLane(s, i, options) {
    options = options || {};
    remember(s);
    var request = R.soundRequest(s);
    request.trackIndex = i;
    request.loop = true;
    request.volume = typeof s.volume === "number" ? s.volume : 0.85;
    request.autoPlay = !!options.autoPlay;
    request.restoreOnly = !!options.restoreOnly;
    return native("setNativeTrackSound", request).then(function (reply) {
      if (!reply || !reply.ok) {
        if (!options.quiet)
          showError((options.context || "Lane " + (i + 1)) + ": could not load \u201c" + (s.title || s.id) + "\u201d", reply);
        return reply;
      }
      if (reply.localWavPath) remember({ id: s.id, localWavPath: reply.localWavPath });
      else fetchLocalWav(s);
      scheduleSave();
      return reply;
    });
  }

  // The loop's full-quality WAV file into the samples folder ("downloadUnlockedLoopWavs"
  // also moves the lanes that play it onto the file): a host project reopens it from disk
  // and a drag hands it out as it is.
  var downloads = new Map();
  function fetchLocalWav(s) {
    var id = String(s.id);
    if (downloads.has(id)) return downloads.get(id);
    var seq = showMessage("Downloading the 24-bit WAV of \u201c" + (s.title || id) + "\u201d\u2026", "progress");
    var job = native("downloadUnlockedLoopWavs", { items: [{ id: id, title: s.title || "", wavUrl: s.audioUrl || "" }] })
      .then(function (reply) {
        downloads.delete(id);
        var result = reply && reply.results && reply.results[0];
        if (result && result.ok) {
          remember({ id: id, localWavPath: result.localWavPath });
          endProgress(seq);
          scheduleSave();
          return result.localWavPath;
        }
        showError("The WAV of \u201c" + (s.title || id) + "\u201d could not be downloaded", reply);
        return "";
      });
    downloads.set(id, job);
    return job;
  }

  function dragLane(lane) {
    var t = lane.track;
    if (!t.isLoaded) { showMessage("Lane " + (lane.index + 1) + " is empty", "info"); return; }
    flushSave();
    var sound = soundOf(t.soundId) || { id: t.soundId, title: t.title };
    var ready = t.localWavPath || sound.localWavPath ? Promise.resolve(true)
      : fetchLocalWav(sound).then(function (path) {
          if (!path) return false;
          // The button may have been let go while the file was fetched.
          return native("isLeftMouseButtonDown").then(function (down) {
            if (down === true) return true;
            showMessage("The WAV is ready: drag the lane again", "ok");
            return false;
          });
        });
    ready.then(function (go) {
      if (!go) return;
      var latest = lane.track;
      native("startNativeProcessedLaneDrag", {
        trackIndex: lane.index, id: latest.soundId || "", title: latest.title || "",
        localWavPath: latest.localWavPath || (soundOf(latest.soundId) || {}).localWavPath || ""
      }).then(function (reply) {
        window.dezePage.lastDrag = reply;
        if (!reply || reply.ok === false) showError("Lane " + (lane.index + 1) + " could not be dragged out", reply);
      });
    });
  }

  function applyLaneSettings(i, r) {
    var dsp = { trackIndex: i };
    var failed = reportFailure("Lane " + (i + 1) + "'s settings could not all be set");
    R.DSP_KEYS.forEach(function (k) { if (typeof r[k] === "number") dsp[k] = r[k]; });
    native("setNativeTrackDsp", dsp).then(failed);
    native("setNativeTrackParams", { trackIndex: i, volume: typeof r.volume === "number" ? r.volume : 0.85, mute: !!r.muted, solo: !!r.solo }).then(failed);
    if (["loopStartBeats", "loopLengthBeats", "phaseOffsetBeats", "speedMultiplier", "reversePlayback"].some(function (k) { return k in r; })) {
      var region = regionOf(Object.assign({ index: i }, r));
      native("setNativeTrackRegion", region).then(failed);
    }
    native("setNativeTrackOutputBus", { trackIndex: i, mode: r.outputBusMode === 1 ? 1 : 0 }).then(failed);
    native("setNativeTrackLocked", { trackIndex: i, locked: !!r.locked }).then(failed);
  }

  // ---- master ------------------------------------------------------------------------

  var master = {};
  function buildMaster() {
    var box = $("master");
    function add(stateKey, label, key, min, max, step, value, paramId, send, extra) {
      master[stateKey] = new Knob(box, Object.assign(paramId ? kit.paramGestures(native, paramId) : {}, {
        key: key, label: label, min: min, max: max, step: step, value: value, defaultValue: value, fineStep: step / 10,
        onInput: function (v) {
          if (state) state[stateKey] = v;
          send(v);
          scheduleSave();
        }
      }, extra || {}));
    }
    var send = function (key) { return function (v) { var o = {}; o[key] = v; native("setNativeMasterDsp", o); }; };
    add("masterGain", "Output", "gain", 0, 1.5, 0.01, 1, "masterOutput", send("gain"));
    add("masterGlue", "Glue", "glue", 0, 1, 0.01, 0, "masterGlue", send("glue"));
    add("masterDjFilter", "DJ filter", "djFilter", -1, 1, 0.01, 0, "masterDjFilter", send("djFilter"));
    add("masterWidth", "Width", "width", 0, 2, 0.01, 1, "masterWidth", send("width"));
    add("masterReverbMix", "Reverb", "reverbMix", 0, 1, 0.01, 0, "masterReverb", send("reverbMix"));
    add("masterReverbMode", "Room", "reverbMode", 0, 5, 1, 0, null, send("reverbMode"), { fineStep: 1, pixelsPerStep: 16 });
    add("globalPitchSemitones", "Pitch", "semitones", -12, 12, 1, 0, "globalPitch",
      function (v) { native("setNativeGlobalPitch", { semitones: v }); }, { fineStep: 0.01, pixelsPerStep: 12, unit: " st" });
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
    Object.keys(master).forEach(function (k) { if (master[k]) master[k].set(s[k]); });
    var audition = soundOf(s.auditionSoundId);
    $("auditionTitle").textContent = s.auditionSoundId ? ((audition && audition.title) || s.auditionSoundId) : "none";
    $("auditionProgress").value = s.auditionProgress || 0;
    setFill($("masterMeter"), Math.max(s.masterPeakL || 0, s.masterPeakR || 0));
    $("masterLufs").textContent = Number(s.masterMomentaryLufs || -70).toFixed(1);
    (s.tracks || []).forEach(function (t, i) {
      if (!lanes[i]) return;
      renderLane(lanes[i], t);
      if (t.localWavPath && t.soundId) remember({ id: t.soundId, localWavPath: t.localWavPath });
    });
    document.body.dataset.lanesPlaying = (s.tracks || []).map(function (t) { return t.isPlaying ? 1 : 0; }).join("");
    if (!store.isStarted()) restoreFromSaved();
    else scheduleSave();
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

  // ---- the instance state ------------------------------------------------------------------

  // Saving starts once the state the plug-in held when the page opened has been shown and
  // reloaded (kit/controls.js).
  var saved = null;
  var store = kit.instanceState({
    native: native,
    text: function () { return state ? instanceText() : null; },
    onRefused: function (reply) { showError("The plug-in did not keep this window's state", reply); }
  });
  var flushSave = store.flush, scheduleSave = store.schedule;

  function viewState() {
    return {
      query: $("query").value, role: $("role").value, bpm: $("bpm").value, page: library.page(),
      stackName: $("stackName").value, auditionVolume: Number($("auditionVolume").value)
    };
  }

  function instanceText() {
    return JSON.stringify(R.instanceState(state, lanes.map(function (l) { return l.track; }), soundOf, viewState()));
  }

  function readSaved() {
    return store.load().then(function (object) {
      saved = object;
      if (!saved) return;
      var v = saved.view || {};
      if (typeof v.query === "string") $("query").value = v.query;
      if (typeof v.role === "string") $("role").value = v.role;
      if (typeof v.bpm === "string") $("bpm").value = v.bpm;
      if (typeof v.stackName === "string") $("stackName").value = v.stackName;
      if (typeof v.auditionVolume === "number") $("auditionVolume").value = v.auditionVolume;
      if (typeof v.page === "number" && v.page > 0) library.setPage(v.page);
      (Array.isArray(saved.arrangerTracks) ? saved.arrangerTracks : []).forEach(function (r) { if (r && r.id) remember(r); });
    });
  }

  // Lanes of the saved state that the plug-in does not hold (their WAV file was missing
  // when the host restored the project) are loaded again from their address; then saving
  // starts.
  var restoring = false;
  function restoreFromSaved() {
    if (restoring) return;
    restoring = true;
    var records = saved && Array.isArray(saved.arrangerTracks) ? saved.arrangerTracks.slice(0, 4) : [];
    var jobs = records.map(function (r, i) {
      var t = state.tracks && state.tracks[i];
      if (!r || !r.id || (t && t.isLoaded)) return Promise.resolve();
      return loadIntoLane(r, i, { restoreOnly: true, context: "Lane " + (i + 1) + " of the saved project" })
        .then(function (reply) { if (reply && reply.ok) applyLaneSettings(i, r); });
    });
    Promise.all(jobs).then(function () {
      store.start();
      scheduleSave();
    });
  }

  // ---- start -------------------------------------------------------------------------

  function wireTop() {
    // Each switch shows a refused call and saves the page's state once the plug-in has it.
    var switched = function (text) {
      return function (reply) { reportFailure(text)(reply); scheduleSave(); };
    };
    $("playAll").onclick = function () { native("playAllTracks").then(reportFailure("The lanes could not be started")); };
    $("stopAll").onclick = function () { native("stopAllTracks").then(reportFailure("The lanes could not be stopped")); };
    $("clearAll").onclick = function () { native("clearAllTracks").then(switched("The lanes could not be cleared")); };
    $("syncEnabled").onchange = function () {
      native("setNativeSyncEnabled", { enabled: this.checked, division: Number($("division").value) }).then(switched("Sync could not be set"));
    };
    $("division").onchange = function () {
      native("setNativeSyncEnabled", { enabled: $("syncEnabled").checked, division: Number(this.value) }).then(switched("The sync division could not be set"));
    };
    $("bpmSync").onchange = function () { native("setNativeBpmSyncEnabled", { enabled: this.checked }).then(switched("Tempo sync could not be set")); };
    $("smartLoop").onchange = function () { native("setNativeSmartLoopEnabled", { enabled: this.checked }).then(switched("Smart loop could not be set")); };
    $("luftsMode").onchange = function () { native("setLuftsMode", this.value).then(switched("The loudness mode could not be set")); };
    $("mixDrag").onpointerdown = function () {
      flushSave();
      native("startNativeMixDrag", { stackName: $("stackName").value.trim() }).then(function (reply) {
        if (!reply || reply.ok === false) showError("The mix could not be dragged out", reply);
      });
    };
    // Space starts and stops the host's transport, as it would without the plug-in window.
    document.addEventListener("keydown", function (e) {
      var typing = e.target && (e.target.tagName === "INPUT" || e.target.tagName === "SELECT");
      if (e.code === "Space" && !typing) { e.preventDefault(); native("forwardSpaceToHost"); }
    });
  }

  // The library and loop stacks (js/library.js) work through these.
  var library = window.DezeLibrary({
    native: native, emit: emit, setStatus: setStatus, showMessage: showMessage, endProgress: endProgress,
    showError: showError, isFailure: isFailure, remember: remember, soundOf: soundOf, loadIntoLane: loadIntoLane,
    applyLaneSettings: applyLaneSettings, scheduleSave: scheduleSave, lanes: lanes,
    state: function () { return state; }, isLost: bridge.isLost
  });

  // The layout is drawn for the default 1180x800 window and scaled with the window, whose
  // aspect ratio the editor keeps (885x600 up to 1770x1200).
  function fitToWindow() {
    var scale = Math.max(0.5, Math.min(2, (window.innerWidth || 1180) / 1180));
    document.documentElement.style.zoom = scale === 1 ? "" : scale.toFixed(4);
  }
  window.addEventListener("resize", fitToWindow);
  fitToWindow();

  for (var i = 0; i < 4; ++i) lanes.push(buildLane(i));
  buildMaster();
  wireTop();
  on("hostStateChange", renderState);
  on("hostRealtimeTick", renderTick);
  on("catalogCacheUpdated", library.onCatalogUpdated);

  window.dezePage = {
    native: native, search: library.search, state: function () { return state; },
    loadIntoLane: function (s, i) { return loadIntoLane(s, i); },
    saved: store.lastText, flushSave: flushSave, lastDrag: null
  };
  // The saved instance state first, so the first full push can show and reload it.
  // The full push asked for once the page's event connection is open, so it is not lost.
  readSaved().then(bridge.connected).then(function () {
    emit("requestHostState");
    library.pollCatalog();
    library.listStacks();
  });
})();
