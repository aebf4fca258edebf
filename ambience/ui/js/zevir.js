// The page of "Deze Zevir": the sound browser, the four layers A to D, the morph pad and the
// master, the soundscape generator and the scenes. What it knows of the engine comes from
// the event "hostStateChange"; what it changes goes through the plug-in's native functions.
// Its own picture of the instance (what is loaded where, the view) is saved into the plug-in
// with "savePluginInstanceState" after every change and read back when the page opens, so a
// reopened project or window shows what was there.
(function () {
  "use strict";

  var kit = window.DezeKit;
  var $ = function (id) { return document.getElementById(id); };
  var LETTERS = ["A", "B", "C", "D"];

  // ---- the plug-in's side --------------------------------------------------------------

  var messages = kit.messageLine($("message"));
  var errors = [];
  var bridge = kit.bridge({
    onLost: function () {
      $("connectionLost").hidden = false;
      $("nativeStatus").textContent = "plug-in not reachable";
      $("nativeStatus").dataset.native = "failed";
    }
  });

  // What each call does, in the words an error starts with. Calls whose callers show their own
  // error (a layer's load, a scene's save, a stem) are not named here twice.
  var ACTIONS = {
    getCatalogStatus: "The catalog's state could not be read", checkCatalogUpdate: "The catalog was not updated",
    searchZevirSounds: "The search failed", searchCatalog: "The search failed", searchPacks: "The pack search failed",
    searchZevirPacks: "The pack search failed", getPackSoundsSummary: "The pack's sounds could not be listed",
    getZevirScopeStats: "The browser's counts could not be read", generateSoundscape: "Generate failed",
    getSoundsByIds: "The sounds could not be looked up", clearLayer: "The layer was not cleared",
    triggerLayerScatter: "The scatter shot was not fired", stopAllSounds: "The sounds were not stopped",
    updateLayerParams: "The layer setting was not changed", setLayerSetting: "The layer setting was not changed",
    updateMasterParams: "The master setting was not changed",
    setCustomOrbitPath: "The drawn path was not kept", setScenePlaying: "Play or stop was refused",
    downloadUnlockedSceneWavs: "The WAVs were not saved", downloadSingleUnlockedWav: "The WAV was not saved",
    listLocalScenes: "The saved scenes could not be listed", loadLocalScene: "The scene was not loaded",
    deleteLocalScene: "The scene was not deleted", applyScenePresetObject: "The scene was not applied",
    getPluginSettings: "The settings could not be read", setPluginSettings: "The settings were not kept",
    selectSamplesDirectory: "The samples folder was not changed", openFolderInOs: "The folder could not be shown",
    revealSoundInExplorer: "The file could not be shown", openExternalUrl: "The web page could not be opened",
    setWindowSize: "The window size was not changed", getEngineSceneSnapshot: "The engine's scene could not be read",
    analyzeLayerSpectrum: "The resonator was not tuned", setParamValue: "The control's value was not set"
  };
  // The plug-in's short error codes, in words.
  var CAUSES = {
    no_buffer: "the layer holds no sound", invalid_layer: "there is no such layer",
    analysis_failed: "its sound could not be analysed",
    "Catalog database not ready": "there is no sound catalog yet (press Update in the header to fetch it)",
    "Catalog query failed": "the sound catalog could not be read", "Editor closed": "the window was closed",
    "Could not check remote version": "the catalog's host could not be reached (check the network and the catalog " +
                                      "address in the settings)"
  };
  function withCause(reply) {
    var why = reply.error || reply.message;
    if (!why) return { error: "the plug-in gave no reason" };
    return { error: CAUSES[why] || why };
  }
  var QUIET = { loadLayerSound: 1, loadSceneLayersBatch: 1, playBrowserAudition: 1, saveLocalScene: 1,
                startAmbienceStemWavDrag: 1, startSingleSoundWavDrag: 1 };

  // Calls a native function; every failed reply shows what failed and why on the page.
  function call(name) {
    return bridge.native.apply(null, arguments).then(function (reply) {
      // A save refused because another window saved meanwhile is the state's own business.
      if (kit.isFailure(reply) && !(reply && reply.stale === true)) {
        var what = ACTIONS[name] || "The plug-in refused a request";
        errors.push(name + ": " + (reply.error || reply.message || "failed"));
        if (!QUIET[name])
          messages.showError(what, withCause(reply));
      }
      return reply;
    });
  }
  var B = { call: call, isFailure: kit.isFailure, showMessage: messages.show, showError: messages.showError };

  // ---- the stage fits the window -------------------------------------------------------

  function fitStage() {
    var scale = Math.min(window.innerWidth / 1180, window.innerHeight / 800);
    $("stage").style.transform = "scale(" + scale + ")";
  }
  window.addEventListener("resize", fitStage);
  fitStage();

  // ---- the page's saved state ----------------------------------------------------------

  var saved = {
    version: 1,
    zoom: 1,
    layers: LETTERS.map(function () { return { soundId: "", title: "", mute: false, solo: false }; }),
    view: { scope: "all", query: "", role: "", mood: "", style: "", type: "", sort: "popular", longOnly: false, page: 1, seed: 48271,
            recentIds: [], ownedIds: [],
            drawOrbit: false, genMood: "cyberpunk_rain", genGenre: "", genKeywords: "", sceneName: "" },
    orbitPath: []
  };
  // Nothing is saved before the plug-in's copy has been read and shown. A window nobody has
  // touched yet (a second view of the instance, or one still opening while another is used)
  // saves only while the plug-in holds the text it read; when another window saved meanwhile,
  // it reads and shows that newer state instead of writing its older one over it.
  var storedText = "", touched = false;
  ["pointerdown", "keydown", "input", "change", "wheel"].forEach(function (type) {
    window.addEventListener(type, function () { touched = true; }, true);
  });
  var instance = kit.instanceState({
    native: call,
    text: function () { return JSON.stringify(saved); },
    storedIs: function () { return touched ? undefined : storedText; },
    onSaved: function (text) { if (!touched) storedText = text; },
    onStale: function () { readAgain(); },
    onRefused: function (reply) { B.showError("The page's state was not kept", reply); }
  });

  // The kit sends one save at a time, the state as it is when its turn comes.
  function save() { instance.flush(); }

  // Layer loads, waveforms and the preview (js/loading.js).
  var loading = window.ZevirLoading({
    B: B, saved: saved, save: save,
    node: function (i) { return layers[i] && layers[i].node; },
    onLoaded: function (i) { renderLayer(layers[i]); save(); }
  });

  function merge(into, from) {
    if (!from || typeof from !== "object") return;
    Object.keys(into).forEach(function (k) {
      if (!(k in from)) return;
      if (Array.isArray(into[k])) { if (Array.isArray(from[k])) into[k] = from[k]; }
      else if (into[k] && typeof into[k] === "object") merge(into[k], from[k]);
      else if (typeof from[k] === typeof into[k]) into[k] = from[k];
    });
  }

  // ---- header: catalog, transport, zoom ------------------------------------------------

  var catalogSettings = window.ZevirCatalogSettings({ call: call, native: bridge.native, showMessage: messages.show,
                                                  showError: messages.showError,
                                                  cause: function (text) { return text && (CAUSES[text] || text); } });

  $("scenePlay").addEventListener("click", function () { B.call("setScenePlaying", true); });
  $("sceneStop").addEventListener("click", function () {
    B.call("setScenePlaying", false);
    B.call("stopAllSounds");
  });

  $("zoom").addEventListener("change", function () {
    var z = Number($("zoom").value);
    saved.zoom = z;
    B.call("setWindowSize", { width: Math.round(1180 * z), height: Math.round(800 * z) });
    catalogSettings.saveZoom(z);
    save();
  });

  // ---- layers --------------------------------------------------------------------------

  // The layer knobs in view: key and parameter suffix; name, range, default and value text
  // come from the plug-in's parameter table (kit/params.js).
  var layerKnobs = [
    ["gain", "Gain"], ["cutoff", "Cutoff"], ["pitch", "Pitch"], ["fine", "Fine"], ["pan", "Pan"],
    ["grainPos", "GrainPos"], ["scatterPitch", "ScatterPitch"], ["voidMix", "VoidMix"]
  ];
  var layers = [];
  var knobsByParam = {};

  function buildLayer(i) {
    var node = $("layerTemplate").content.firstElementChild.cloneNode(true);
    node.id = "layer" + LETTERS[i];
    node.dataset.index = i;
    node.querySelector(".letter").textContent = LETTERS[i];
    $("layers").appendChild(node);
    var layer = { index: i, node: node, knobs: {} };
    layerKnobs.forEach(function (d) {
      var paramId = "layer" + LETTERS[i] + d[1];
      var k = kit.paramKnob(node.querySelector(".knobs"), paramId, kit.paramPlaceholder({ key: d[0] }), call);
      layer.knobs[d[0]] = k;
      knobsByParam[paramId] = k;
    });
    var toggle = function (key) {
      return function () {
        var on = !saved.layers[i][key];
        B.call("updateLayerParams", i, key === "mute" ? { mute: on } : { solo: on }).then(function (r) {
          if (B.isFailure(r) || r === null) return;
          saved.layers[i][key] = on;
          renderLayer(layer);
          save();
        });
      };
    };
    node.querySelector(".mute").addEventListener("click", toggle("mute"));
    node.querySelector(".solo").addEventListener("click", toggle("solo"));
    node.querySelector(".clear").addEventListener("click", function () {
      B.call("clearLayer", i).then(function (r) {
        if (r !== true) return;
        saved.layers[i].soundId = "";
        saved.layers[i].title = "";
        loading.cleared(i);
        renderLayer(layer);
        save();
      });
    });
    return layer;
  }

  var layerListeners = [];
  function renderLayer(layer) {
    layerListeners.forEach(function (fn) { fn(layer.index); });
    var s = saved.layers[layer.index];
    layer.node.classList.toggle("loaded", !!s.soundId);
    layer.node.querySelector(".title").textContent = s.title || (s.soundId ? "Sound " + s.soundId : "Empty");
    layer.node.querySelector(".mute").classList.toggle("on", s.mute);
    layer.node.querySelector(".solo").classList.toggle("on", s.solo);
    drawWave(layer);
  }

  function drawWave(layer) {
    loading.drawWave(layer.index, layer.node.querySelector(".wave"), layer.playhead);
  }

  // ---- master and morph ----------------------------------------------------------------

  var masterKnobs = {};
  ["motionSpeed", "masterFilterTilt", "shimmerMix", "tapeAge", "stereoWidth", "masterVolume"].forEach(function (id) {
    var d = [id];
    var k = kit.paramKnob($("masterKnobs"), d[0], kit.paramPlaceholder({ key: d[0] }), call);
    masterKnobs[d[0]] = k;
    knobsByParam[d[0]] = k;
  });

  var pad = new window.ZevirMorphPad({
    canvas: $("morphPad"),
    call: call,
    isDrawing: function () { return $("drawOrbit").checked; },
    onPath: function (points) {
      var path = points.map(function (p) { return { x: Math.round(p.x * 1000) / 1000, y: Math.round(p.y * 1000) / 1000 }; });
      B.call("setCustomOrbitPath", path).then(function (r) {
        if (r !== true) return;
        saved.orbitPath = path;
        save();
      });
    }
  });
  $("drawOrbit").addEventListener("change", function () { saved.view.drawOrbit = $("drawOrbit").checked; save(); });
  $("clearOrbit").addEventListener("click", function () {
    B.call("setCustomOrbitPath", []).then(function (r) {
      if (r !== true) return;
      saved.orbitPath = [];
      pad.path = [];
      pad.draw();
      save();
    });
  });

  // ---- sound browser -------------------------------------------------------------------

  var filterIds = ["query", "role", "mood", "style", "type", "sort"];
  var pane = window.ZevirSearchPane;
  pane.fillFilters($);

  function readFilters() {
    filterIds.forEach(function (id) { saved.view[id] = $(id).value; });
    saved.view.longOnly = $("longOnly").checked;
  }

  function search() {
    readFilters();
    var v = saved.view;
    var filter = pane.request(v, 14);
    var name = v.scope === "packs" ? "searchZevirPacks" : "searchZevirSounds";
    if (v.scope === "owned" || v.scope === "recent") {
      filter = pane.scopeRequest(v, 14);
      B.call("getZevirScopeStats", { ownedIds: v.ownedIds, recentIds: v.recentIds }).then(function (r) {
        pane.showScopeStats(r, v);
      });
    }
    $("pageNo").textContent = String(v.page);
    save();
    var mine = ++searches;
    return B.call(name, filter).then(function (reply) {
      if (mine === searches) showResults(reply); // an older search's late reply is not shown
      return reply;
    });
  }
  var searches = 0;

  // What other modules add to each result row (js/downloads.js: its file buttons).
  var rowDecorators = [];

  // A pack's rows, or sounds (also a pack's own sounds, opened from its row).
  function showResults(reply, asSounds) {
    var packRows = saved.view.scope === "packs" && !asSounds;
    pane.showSummary(reply, saved.view, packRows ? "pack" : "sound");
    var list = $("results");
    list.textContent = "";
    var items = reply && (reply.sounds || reply.packs || reply.results) || [];
    if (!items.length) {
      var empty = document.createElement("li");
      empty.className = "empty";
      empty.textContent = B.isFailure(reply) ? "The search did not run." : "Nothing found.";
      list.appendChild(empty);
      return;
    }
    items.forEach(function (item) {
      var li = document.createElement("li");
      li.dataset.soundId = String(item.id);
      var name = document.createElement("span");
      name.className = "name";
      var title = document.createElement("span");
      title.className = "title";
      title.textContent = item.title || item.name || String(item.id);
      name.appendChild(title);
      var meta = document.createElement("span");
      meta.className = "meta";
      meta.textContent = resultMeta(item, packRows);
      name.appendChild(meta);
      // The whole name and what is known of the sound, for a name the row cuts short.
      li.title = [title.textContent, item.packTitle, item.labelName, meta.textContent].filter(Boolean).join(" \u00b7 ");
      li.appendChild(name);
      if (packRows) {
        li.addEventListener("click", function () {
          B.call("getPackSoundsSummary", { packId: item.id }).then(function (r) {
            if (r && r.success) showResults({ success: true, total: r.totalSounds, hasMore: false, sounds: r.sounds }, true);
          });
        });
      } else {
        var play = document.createElement("button");
        play.textContent = "\u25B6";
        play.title = "Audition";
        play.addEventListener("click", function () {
          pane.remember(saved.view.recentIds, item.id);
          save();
          loading.audition(item);
        });
        li.appendChild(play);
        LETTERS.forEach(function (letter, i) {
          var load = document.createElement("button");
          load.textContent = letter;
          load.dataset.layer = String(i);
          load.title = "Load into layer " + letter;
          load.addEventListener("click", function () { loadIntoLayer(i, item); });
          li.appendChild(load);
        });
      }
      rowDecorators.forEach(function (decorate) { decorate(li, item, packRows); });
      list.appendChild(li);
    });
  }

  // A result's second line: its kind (loop or one-shot), length, tempo and key as the catalog
  // has them; a pack's label and sound count.
  function resultMeta(item, packRow) {
    if (packRow)
      return [item.labelName || item.label, typeof item.soundCount === "number" ? item.soundCount + " sounds" : ""]
        .filter(Boolean).join(" \u00b7 ");
    var seconds = Number(item.durationSec || item.duration);
    var kind = item.soundGroup || item.type || item.category || "";
    return [kind, seconds > 0 ? seconds.toFixed(1) + " s" : "", Number(item.bpm) > 0 ? item.bpm + " BPM" : "",
            item.key || ""].filter(Boolean).join(" \u00b7 ");
  }

  function loadIntoLayer(i, item) {
    return loading.loadIntoLayer(i, item).then(function (r) {
      if (r && r.ok === true) {
        pane.remember(saved.view.ownedIds, r.id || item.id);
        save();
      }
      return r;
    });
  }

  $("searchForm").addEventListener("submit", function (e) {
    e.preventDefault();
    saved.view.page = 1;
    saved.view.seed = pane.newSeed(); // a new shuffle for every new search; pages keep it
    search();
  });
  $("prevPage").addEventListener("click", function () { if (saved.view.page > 1) { saved.view.page--; search(); } });
  $("nextPage").addEventListener("click", function () { saved.view.page++; search(); });
  filterIds.concat(["longOnly"]).forEach(function (id) {
    $(id).addEventListener("change", function () { readFilters(); save(); });
  });
  Array.prototype.forEach.call($("scopeTabs").querySelectorAll("button"), function (b) {
    b.addEventListener("click", function () {
      saved.view.scope = b.dataset.scope;
      saved.view.page = 1;
      renderScope();
      search();
    });
  });
  function renderScope() {
    Array.prototype.forEach.call($("scopeTabs").querySelectorAll("button"), function (b) {
      b.classList.toggle("on", b.dataset.scope === saved.view.scope);
    });
  }

  // ---- generator and scenes ------------------------------------------------------------

  ["genMood", "genGenre", "genKeywords", "sceneName"].forEach(function (id) {
    $(id).addEventListener("change", function () { saved.view[id] = $(id).value; save(); });
  });

  // ---- Space belongs to the host -------------------------------------------------------

  document.addEventListener("keydown", function (e) {
    if (e.key !== " " && e.code !== "Space") return;
    var t = e.target, tag = t && t.tagName;
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (t && t.isContentEditable)) return;
    e.preventDefault();
    B.call("forwardSpaceToHost");
  });

  // ---- the engine's state --------------------------------------------------------------

  var engine = null, pushes = 0, orbitBars = null;
  function onHostState(s) {
    if (!s || typeof s !== "object") return;
    engine = s;
    ++pushes;
    // Motion Speed reads in cycles per bar of the orbit: when a mood, a scene or a restore
    // changes the orbit's length, its text changes while its value stays, so every value
    // shown asks for its text again.
    if (typeof s.orbitBars === "number" && s.orbitBars !== orbitBars) {
      orbitBars = s.orbitBars;
      window.zevirParams.refreshTexts();
    }
    $("bpm").textContent = Number(s.bpm || 0).toFixed(1);
    $("scenePlay").classList.toggle("on", !!s.scenePlaying);
    $("hostTransport").dataset.playing = String(!!s.hostIsPlaying);
    Object.keys(masterKnobs).forEach(function (k) { masterKnobs[k].set(s[k]); });
    pad.update(s.morphX, s.morphY, s.effectiveX, s.effectiveY);
    layers.forEach(function (layer, i) {
      var level = s.layerLevels ? Number(s.layerLevels[i]) : 0;
      layer.node.classList.toggle("sounding", level > 0.0005);
      if (s.layerGains) layer.knobs.gain.set(Number(s.layerGains[i]));
      if (s.layerCutoffs) layer.knobs.cutoff.set(Number(s.layerCutoffs[i]));
      if (s.layerPlayheads) { layer.playhead = Number(s.layerPlayheads[i]); if (saved.layers[i].soundId) drawWave(layer); }
    });
    if (s.hostParams && typeof s.hostParams === "object")
      Object.keys(s.hostParams).forEach(function (id) { if (knobsByParam[id]) knobsByParam[id].set(Number(s.hostParams[id])); });
  }
  bridge.on("hostStateChange", onHostState);
  // A push that came while the scripts were loading (kept by index.html).
  var early = window.zevirEarlyEvents;
  window.zevirEarlyEvents = null;
  if (early && early.hostStateChange !== undefined) onHostState(early.hostStateChange);

  // ---- opening -------------------------------------------------------------------------

  function applySaved() {
    filterIds.forEach(function (id) { $(id).value = id === "query" ? saved.view[id] : pane.known(id, saved.view[id]); });
    $("longOnly").checked = saved.view.longOnly;
    $("drawOrbit").checked = saved.view.drawOrbit;
    ["genMood", "genGenre", "genKeywords", "sceneName"].forEach(function (id) { $(id).value = saved.view[id]; });
    $("zoom").value = String(saved.zoom);
    $("pageNo").textContent = String(saved.view.page);
    pad.path = saved.orbitPath.slice();
    pad.draw();
    renderScope();
    loading.applySaved();
    layers.forEach(renderLayer);
  }

  // The layers' sounds as the catalog describes them now (a catalog update may rename them).
  function refreshStoredSounds() {
    var ids = saved.layers.map(function (l) { return Number(l.soundId); }).filter(function (id) { return id > 0; });
    if (!ids.length) return;
    B.call("getSoundsByIds", ids).then(function (r) {
      if (!r || !r.success || !r.byId) return;
      saved.layers.forEach(function (l, i) {
        var sound = r.byId[String(Number(l.soundId))];
        if (sound && sound.title && sound.title !== l.title) { l.title = sound.title; renderLayer(layers[i]); }
      });
    });
  }

  // Another window's newer state, shown in this untouched one.
  function readAgain() {
    return B.call("loadPluginInstanceState").then(function (text) {
      if (typeof text !== "string" || touched) return;
      var stored = null;
      try { stored = text ? JSON.parse(text) : null; } catch (e) { stored = null; }
      storedText = text;
      if (!stored) return;
      merge(saved, stored);
      applySaved();
    });
  }

  for (var i = 0; i < 4; ++i) layers.push(buildLayer(i));
  var opened = [];

  // The saved state is shown once the later modules have registered their hooks.
  Promise.all([B.call("loadPluginInstanceState"), kit.scriptsRun]).then(function (answers) {
    var text = answers[0];
    var status = $("nativeStatus");
    if (typeof text !== "string") {
      status.textContent = "plug-in not reachable";
      status.dataset.native = "failed";
      return;
    }
    if (text) {
      try { merge(saved, JSON.parse(text)); } catch (e) { B.showError("The saved page state", { error: "unreadable" }); }
    }
    storedText = text;
    instance.start();
    applySaved();
    refreshStoredSounds();
    status.textContent = "connected";
    status.dataset.native = "ok";
    opened.forEach(function (fn) { fn(); });
    // A reopened window shows the results of its saved search, once there is a catalog to ask.
    catalogSettings.refreshStatus().then(function (s) { if (s && s.isReady) search(); });
  });

  window.zevirPage = {
    // For the page's other modules (js/scenes.js, js/generator.js): the native call, the
    // saved state and its save, the layers, their loads, the knobs by parameter id, the morph
    // pad, and a hook run once the saved state has been read back and shown.
    call: call,
    save: save,
    showMessage: function (text) { messages.show(text); },
    showError: function (text, reply) { messages.showError(text, reply); },
    layers: layers,
    renderLayer: renderLayer,
    loading: loading,
    knobsByParam: knobsByParam,
    pad: pad,
    whenOpened: function (fn) { opened.push(fn); },
    // Adds to every result row shown from now on: fn(row, item, isPackRow).
    decorateResultRow: function (fn) { rowDecorators.push(fn); },
    // Runs fn(layerIndex) whenever a layer is drawn again after its saved entry changed.
    onLayersChanged: function (fn) { layerListeners.push(fn); },
    saved: function () { return saved; },
    engine: function () { return engine; },
    pushes: function () { return pushes; },
    errors: function () { return errors.slice(); }
  };
})();
