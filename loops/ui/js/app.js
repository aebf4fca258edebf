// The page of "Deze Loops": the browser (js/browser.js), the preview (js/audition.js), four
// lanes (js/lanes.js), master controls, loop stacks and the generator (js/stacks.js) and the
// settings (js/settings.js). Everything it knows of the engine comes from the events
// "hostStateChange" (full state) and "hostRealtimeTick" (positions and meters); everything it
// changes goes through the plug-in's native functions. Its own picture of the instance
// (lanes, settings, view) is saved into the plug-in after every change, so a host project
// and a reopened window get it back.
(function () {
  "use strict";

  var kit = window.DezeKit, R = window.DezeRecords, U = window.DezeUnits;
  var $ = function (id) { return document.getElementById(id); };
  var state = null;           // the last "hostStateChange"
  var sounds = new Map();     // what the page knows of each sound by id (its audio address above all)
  var downloaded = [];        // ids whose WAV the page fetched into the samples folder

  // ---- native side (the suite's kit: kit/bridge.js) ----------------------------------

  var bridge = kit.bridge({
    onLost: function () {
      $("connectionLost").hidden = false;
      setStatus("plug-in not reachable", "failed");
    }
  });
  var native = bridge.native, on = bridge.on, emit = bridge.emit;

  // Overlay scrollbars (the plug-in's own web view draws them) take no room of their own
  // and catch presses meant for what lies beneath: the lists then keep that room free.
  (function () {
    var probe = document.createElement("div");
    probe.style.cssText = "position:absolute;top:-200px;width:60px;height:60px;overflow:scroll;visibility:hidden";
    document.body.appendChild(probe);
    document.documentElement.classList.toggle("overlayScrollbars", probe.offsetWidth === probe.clientWidth);
    probe.remove();
  })();
  var messages = window.DezeMessages($("message"));

  function setStatus(text, kind) {
    var el = $("nativeStatus");
    kit.setText(el, text);
    kit.setData(el, "native", kind);
  }

  function remember(s) {
    if (s && s.id !== undefined && s.id !== "") {
      var old = sounds.get(String(s.id)) || {};
      sounds.set(String(s.id), Object.assign({}, old, R.soundRequest(Object.assign({}, old, s))));
    }
  }
  function soundOf(id) { return id ? sounds.get(String(id)) : undefined; }

  // ---- the instance state ------------------------------------------------------------------

  // Saving starts once the state the plug-in held when the page opened has been shown and
  // reloaded (kit/controls.js).
  var saved = null;
  var store = kit.instanceState({
    native: native,
    text: function () { return state ? instanceText() : null; },
    onRefused: function (reply) { messages.showError("The plug-in did not keep this window's state", reply); },
    // An untouched window saves with the view it read, only while the plug-in still holds
    // that text; when another window saved meanwhile, it reads the newer view and saves again.
    storedIs: function () { return touched ? undefined : storedText; },
    onStale: function () { saveAfterPush(); },
    onSaved: function (text) { if (!touched) storedText = text; }
  });
  var flushSave = store.flush, scheduleSave = store.schedule;

  // Lanes the person has loaded or emptied since the page opened: the restore of the saved
  // state leaves them as they are, so a Clear pressed before the plug-in's first push (the
  // push the restore waits for) stays clear.
  var touchedLanes = {};
  function touchLanes(indices) { indices.forEach(function (i) { touchedLanes[i] = true; }); }
  var ALL_LANES = [0, 1, 2, 3];

  // What the parts of the page share.
  var app = {
    touchLanes: touchLanes, allLanes: ALL_LANES,
    native: native, emit: emit, setStatus: setStatus, isLost: bridge.isLost,
    showMessage: messages.show, endProgress: messages.endProgress, showError: messages.showError,
    reportFailure: messages.reportFailure, isFailure: kit.isFailure,
    remember: remember, soundOf: soundOf, scheduleSave: scheduleSave, flushSave: flushSave,
    state: function () { return state; },
    downloadedIds: function () { return downloaded.slice(); },
    noteDownloaded: function (id) { if (downloaded.indexOf(id) < 0) downloaded = [id].concat(downloaded).slice(0, 200); }
  };
  var browser = window.DezeBrowser(app);
  app.noteRecent = browser.noteRecent;
  var audition = window.DezeAudition(app);
  app.audition = audition.play;
  var lanePart = window.DezeLanes(app);
  var lanes = lanePart.lanes;
  app.lanes = lanes;
  app.loadIntoLane = lanePart.loadIntoLane;
  app.clearLaneNote = lanePart.clearNote;
  // A saved lane that has come back (after "Try again") no longer says why it had failed, and
  // shows the loop it holds now. The plug-in's reload lands it on a worker with no push of its
  // own (a push goes out by itself only when play flags or the tempo change), so the page asks
  // for the lanes as they are: without it a lane that came back read "empty" until some other
  // push happened to follow.
  document.addEventListener("dezekit-reloads", function (e) {
    var back = e.detail.back || [];
    back.forEach(function (i) { lanePart.clearNote(i, true); });
    if (back.length) emit("requestHostState");
  });
  app.applyLaneSettings = lanePart.applyLaneSettings;
  var stacks = window.DezeStacks(app);
  var settings = window.DezeSettings(app);

  function viewState() {
    return Object.assign({
      query: $("query").value, role: $("role").value, bpm: $("bpm").value, page: browser.page(),
      stackName: $("stackName").value, auditionVolume: Number($("auditionVolume").value),
      auditionPitch: Number($("auditionPitch").value), auditionLoop: $("auditionLoop").checked,
      recent: browser.recent(), downloaded: downloaded.slice(0, 200)
    }, browser.view());
  }

  // The view part of the saved state belongs to the page a person uses. A page nobody has
  // touched (the plug-in window's page while another page of the same instance is used, or
  // the other way round) saves the engine's news with the view as the plug-in holds it, so it
  // never writes its own stale fields (a stack name typed elsewhere) over it.
  var touched = false, storedView = null, storedText;
  ["pointerdown", "keydown", "input", "change"].forEach(function (type) {
    document.addEventListener(type, function (e) { if (e.isTrusted) touched = true; }, true);
  });
  function instanceText() {
    var view = touched || !storedView ? viewState() : storedView;
    var o = R.instanceState(state, lanes.map(function (l) { return l.track; }), soundOf, view);
    // A lane whose saved loop is still loading, or could not be loaded, keeps its record.
    (kit.keptRecords || []).forEach(function (k) {
      var i = Number(k.slot);
      if (o.arrangerTracks[i] && !o.arrangerTracks[i].id && k.saved && k.saved.id) o.arrangerTracks[i] = k.saved;
    });
    return JSON.stringify(o);
  }
  var reading = false;
  function saveAfterPush() {
    if (touched) { scheduleSave(); return; }
    if (reading) return;
    reading = true;
    native("loadPluginInstanceState").then(function (text) {
      reading = false;
      storedText = typeof text === "string" ? text : "";
      storedView = null;
      try { var o = JSON.parse(text); if (o && typeof o.view === "object") storedView = o.view; } catch (e) { /* none yet */ }
      scheduleSave();
    }, function () { reading = false; });
  }

  var savedRead = false;      // the saved state has been read (the first restore waits for it)
  function readSaved() {
    return store.load().then(function (object) {
      savedRead = true;
      saved = object;
      storedText = store.lastText() || "";
      if (!saved) return;
      var v = saved.view || {};
      ["query", "role", "bpm", "stackName", "key", "sort"].forEach(function (id) { if (typeof v[id] === "string") $(id).value = v[id]; });
      if (typeof v.auditionVolume === "number") $("auditionVolume").value = v.auditionVolume;
      if (typeof v.auditionPitch === "number") $("auditionPitch").value = v.auditionPitch;
      if (typeof v.auditionLoop === "boolean") $("auditionLoop").checked = v.auditionLoop;
      if (typeof v.page === "number" && v.page > 0) browser.setPage(v.page);
      browser.setRecent(v.recent);
      if (Array.isArray(v.downloaded)) downloaded = v.downloaded.map(String);
      audition.render();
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
      if (!r || !r.id || touchedLanes[i] || (t && t.isLoaded)) return Promise.resolve();
      // Quiet: a lane that does not come back is named, with its cause, by the project's one
      // notice (kit/reloads.js) and its own note, not by a message per lane.
      return lanePart.loadIntoLane(r, i, { restoreOnly: true, quiet: true, context: "Lane " + (i + 1) + " of the saved project" })
        .then(function (reply) { if (reply && reply.ok) lanePart.applyLaneSettings(i, r); });
    });
    Promise.all(jobs).then(function () {
      store.start();
      scheduleSave();
    });
  }

  // ---- master ------------------------------------------------------------------------

  var master = {};
  // The master knobs take name, range, default, steps and value text from their host
  // parameters; the reverb's space, an engine setting with no host parameter, takes its name
  // and its spaces' names from the plug-in's table of settings.
  function buildMaster() {
    var box = $("master");
    function add(stateKey, key, paramId, send, spec) {
      var gestures = paramId ? kit.paramGestures(native, paramId) : {};
      master[stateKey] = new kit.Knob(box, Object.assign(gestures, spec || kit.paramPlaceholder({}), {
        key: key,
        onInput: function (v) {
          if (state) state[stateKey] = v;
          send(v);
          scheduleSave();
        }
      }));
    }
    var send = function (key) { return function (v) { var o = {}; o[key] = v; native("setNativeMasterDsp", o); }; };
    add("masterGain", "gain", "masterOutput", send("gain"));
    add("masterGlue", "glue", "masterGlue", send("glue"));
    add("masterDjFilter", "djFilter", "masterDjFilter", send("djFilter"));
    add("masterWidth", "width", "masterWidth", send("width"));
    add("masterReverbMix", "reverbMix", "masterReverb", send("reverbMix"));
    add("masterReverbMode", "reverbMode", null, send("reverbMode"), kit.settingPlaceholder());
    window.loopsParams.adoptSetting(master.masterReverbMode, "reverbMode");
    add("globalPitchSemitones", "semitones", "globalPitch",
      function (v) { native("setNativeGlobalPitch", { semitones: v }); });
  }

  // ---- state from the plug-in -----------------------------------------------------------

  // A switch the page has just set may reach the page in a push sent before the plug-in had
  // it: until a push shows the new value (or a second after the plug-in answered), the page's
  // own value stands, so neither the checkbox nor a save (which sets the engine's switches)
  // takes the older one back.
  var intents = {};
  function keepIntents(s) {
    Object.keys(intents).forEach(function (key) {
      var intent = intents[key];
      if (s[key] === intent.value || (intent.answeredAt && Date.now() - intent.answeredAt > 1000)) delete intents[key];
      else s[key] = intent.value;
    });
  }

  function renderState(s) {
    keepIntents(s);
    state = s;
    window.dezePage.pushes += 1;
    $("hostBpm").textContent = Number(s.bpm || 0).toFixed(2);
    $("hostPlaying").textContent = s.isPlaying ? "playing" : "stopped";
    $("hostName").textContent = s.hostName || "";
    $("syncEnabled").checked = !!s.syncEnabled;
    $("bpmSync").checked = !!s.bpmSyncEnabled;
    $("smartLoop").checked = !!s.smartLoopEnabled;
    $("division").value = String(s.quantizeDivision || 0);
    if (s.luftsMode) settings.showLoudness(s.luftsMode);
    Object.keys(master).forEach(function (k) { if (master[k]) master[k].set(s[k]); });
    stacks.showSeed(s.instanceSeed);
    audition.onState(s);
    audition.showProgress(s.auditionProgress);
    kit.setFill($("masterMeter"), Math.max(s.masterPeakL || 0, s.masterPeakR || 0));
    $("masterLufs").textContent = Number(s.masterMomentaryLufs || -70).toFixed(1);
    (s.tracks || []).forEach(function (t, i) {
      if (!lanes[i]) return;
      lanePart.render(lanes[i], t);
      if (t.localWavPath && t.soundId) remember({ id: t.soundId, localWavPath: t.localWavPath });
    });
    document.body.dataset.lanesPlaying = (s.tracks || []).map(function (t) { return t.isPlaying ? 1 : 0; }).join("");
    // A push can come before the saved state is read (the plug-in pushes to every new
    // connection): restoring and saving start with the first push after it, or the page
    // would save its empty picture over the state it has not read yet.
    if (!store.isStarted()) { if (savedRead) restoreFromSaved(); }
    else saveAfterPush();
  }

  // The engine's ticks move the lanes' playheads and meters, the master's meter and loudness
  // and the preview's position. The web view repaints, in each frame, the one rectangle that
  // holds everything that changed in it: a playhead in the middle and the master meter on the
  // right drawn together repaint most of the window every tick. So each part is drawn in a
  // frame of its own, the newest tick's values each time; what did not change is not touched.
  var latestTick = null, tickDrawing = false;
  function renderTick(k) {
    latestTick = k;
    if (tickDrawing) return;
    tickDrawing = true;
    requestAnimationFrame(drawTickLanes);
  }
  function drawTickLanes() {
    var k = latestTick;
    lanePart.renderTick(k);
    requestAnimationFrame(function () {
      setText($("hostBpm"), Number(k.bpm || 0).toFixed(2));
      setText($("hostPlaying"), k.isPlaying ? "playing" : "stopped");
      kit.setFill($("masterMeter"), Math.max(k.mPkL || 0, k.mPkR || 0));
      setText($("masterLufs"), Number(k.lufs === undefined ? -70 : k.lufs).toFixed(1));
      requestAnimationFrame(function () {
        audition.showProgress(k.audProg);
        if (latestTick !== k) requestAnimationFrame(drawTickLanes);
        else tickDrawing = false;
      });
    });
  }
  var setText = kit.setText;

  // ---- start -------------------------------------------------------------------------

  function wireTop() {
    var failed = messages.reportFailure;
    // Each switch shows a refused call and saves the page's state once the plug-in has it.
    var switched = function (text) {
      return function (reply) { failed(text)(reply); scheduleSave(); };
    };
    // The page's picture of the engine takes a switch's new value at once (and the value the
    // plug-in answers), so a save before the next push keeps it.
    function note(key, value) {
      intents[key] = { value: value, answeredAt: 0 };
      if (state) state[key] = value;
    }
    function noteReply(keys) {
      return function (reply) {
        if (reply && typeof reply === "object") keys.forEach(function (k) { if (k in reply) note(k, reply[k]); });
        keys.forEach(function (k) { if (intents[k]) intents[k].answeredAt = Date.now(); });
        return reply;
      };
    }
    function sendSync() {
      note("syncEnabled", $("syncEnabled").checked);
      note("quantizeDivision", Number($("division").value));
      return native("setNativeSyncEnabled", { enabled: $("syncEnabled").checked, division: Number($("division").value) })
        .then(noteReply(["syncEnabled", "quantizeDivision"]));
    }
    $("playAll").onclick = function () { native("playAllTracks").then(failed("The lanes could not be started")); };
    $("stopAll").onclick = function () { native("stopAllTracks").then(failed("The lanes could not be stopped")); };
    $("clearAll").onclick = function () { touchLanes(ALL_LANES); native("clearAllTracks").then(switched("The lanes could not be cleared")); };
    $("syncEnabled").onchange = function () { sendSync().then(switched("Host sync could not be set")); };
    $("division").onchange = function () { sendSync().then(switched("The start quantization could not be set")); };
    $("bpmSync").onchange = function () {
      note("bpmSyncEnabled", this.checked);
      native("setNativeBpmSyncEnabled", { enabled: this.checked }).then(noteReply(["bpmSyncEnabled"])).then(switched("Follow tempo could not be set"));
    };
    $("smartLoop").onchange = function () {
      note("smartLoopEnabled", this.checked);
      native("setNativeSmartLoopEnabled", { enabled: this.checked }).then(noteReply(["smartLoopEnabled"])).then(switched("Smart loop could not be set"));
    };
    // Typed fields the page keeps with the project: saved as they are typed.
    ["stackName", "query", "bpm"].forEach(function (id) { $(id).addEventListener("input", scheduleSave); });
    // The mix is rendered first, then dragged while the button is still held; let go before
    // the render is done, nothing can be dragged and the page says so.
    $("mixDrag").onpointerdown = function () {
      flushSave();
      var seq = messages.show("Rendering the mix: keep the button held until the drag starts\u2026", "progress");
      native("startNativeMixDrag", { stackName: $("stackName").value.trim() }).then(function (reply) {
        window.dezePage.lastDrag = reply;
        messages.endProgress(seq);
        if (!reply || reply.ok === false) messages.showError("The mix could not be dragged out", reply);
        else if (reply.released)
          messages.show("The mix was not dragged out: the button was let go before its render was done " +
                        "(hold \u201cDrag mix\u201d until the drag starts)", "info", 9000);
      });
    };
    // Space starts and stops the host's transport, as it would without the plug-in window.
    document.addEventListener("keydown", function (e) {
      var typing = e.target && (e.target.tagName === "INPUT" || e.target.tagName === "SELECT");
      if (e.code === "Space" && !typing) { e.preventDefault(); native("forwardSpaceToHost"); }
    });
  }

  // The layout is drawn for the default 1180x800 window and scaled with the window, whose
  // aspect ratio the editor keeps (885x600 up to 1770x1200).
  function fitToWindow() {
    var scale = Math.max(0.5, Math.min(2, (window.innerWidth || 1180) / 1180));
    document.documentElement.style.zoom = scale === 1 ? "" : scale.toFixed(4);
  }
  window.addEventListener("resize", fitToWindow);
  fitToWindow();

  buildMaster();
  wireTop();
  on("hostStateChange", renderState);
  on("hostRealtimeTick", renderTick);
  on("catalogCacheUpdated", browser.onCatalogUpdated);

  window.dezePage = {
    native: native, search: browser.search, state: function () { return state; },
    // Switches set on the page that the plug-in has neither answered nor shown in a push yet
    // (it answers once it holds the value).
    unconfirmed: function () { return Object.keys(intents).filter(function (k) { return !intents[k].answeredAt; }); },
    loadIntoLane: function (s, i) { return lanePart.loadIntoLane(s, i); },
    saved: store.lastText, flushSave: flushSave, listStacks: stacks.listStacks, lastDrag: null, lastReveal: null, pushes: 0
  };
  // The saved instance state first, so the first full push can show and reload it.
  // The full push asked for once the page's event connection is open, so it is not lost.
  readSaved().then(bridge.connected).then(function () {
    emit("requestHostState");
    browser.pollCatalog();
    stacks.listStacks();
    settings.refresh();
  });
})();
