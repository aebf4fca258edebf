// The soundscape generator of the "Deze Zevir" page: a mood, a genre, keywords and a lock
// per layer. "Generate" asks the plug-in for one sound per unlocked layer
// ("generateSoundscape", in the generator style of the settings), loads the chosen sounds
// with one batch load ("loadSceneLayersBatch"), each with its fallbacks, and applies the
// mood's master settings and the mood's layer settings to the layers it filled. The button in a layer's
// head generates that layer alone and changes that layer's settings only, never the master.
// Sounds already on the layers are asked not to come back.
(function () {
  "use strict";

  var page = window.zevirPage;
  var $ = function (id) { return document.getElementById(id); };
  var LETTERS = ["A", "B", "C", "D"];
  var MOODS = [["aetherium_horizon", "Aetherium horizon"], ["cyberpunk_rain", "Cyberpunk rain"],
               ["horror_tension", "Horror tension"], ["deep_space", "Deep space"], ["lofi_vinyl", "Lo-fi vinyl"],
               ["organic_forest", "Organic forest"], ["arctic_wind_glass", "Arctic wind & glass"],
               ["subterranean_cavern", "Subterranean cavern"], ["cathedral_shimmer_drone", "Cathedral shimmer"],
               ["industrial_foundry", "Industrial foundry"], ["coastal_night_tide", "Coastal night tide"],
               ["scifi_warp_core", "Sci-fi warp core"], ["trailer_braam", "Trailer braam"]];
  var GENRES = [["", "Any genre"], ["ambient", "Ambient"], ["cinematic", "Cinematic"], ["electronic", "Electronic"],
                ["experimental", "Experimental"], ["lofi", "Lo-fi"]];
  var MASTER_KEYS = ["orbitShape", "orbitBars", "shimmerMix", "reverbMode", "tapeAge", "stereoWidth"];
  var MAX_KEYWORDS = 8;

  var saved = page.saved();
  saved.view.genLocked = [false, false, false, false]; // read back with the page's state

  function fill(select, choices) {
    choices.forEach(function (c) {
      var o = document.createElement("option");
      o.value = c[0];
      o.textContent = c[1];
      select.appendChild(o);
    });
  }
  fill($("genMood"), MOODS);
  fill($("genGenre"), GENRES);
  $("genMood").value = saved.view.genMood;

  // ---- the layer locks and the per-layer buttons --------------------------------------

  var locks = LETTERS.map(function (letter, i) {
    var b = document.createElement("button");
    b.className = "ghost";
    b.textContent = letter;
    b.dataset.layer = String(i);
    b.title = "Lock layer " + letter + ": Generate keeps its sound";
    b.addEventListener("click", function () {
      saved.view.genLocked[i] = !saved.view.genLocked[i];
      renderLocks();
      page.save();
    });
    $("genLocks").appendChild(b);
    return b;
  });
  function renderLocks() {
    locks.forEach(function (b, i) { b.classList.toggle("on", !!saved.view.genLocked[i]); });
  }

  page.layers.forEach(function (layer, i) {
    var b = document.createElement("button");
    b.className = "regenerate ghost";
    b.textContent = "\u21BB";
    b.title = "Generate a new sound for layer " + LETTERS[i];
    b.addEventListener("click", function () { generate(i); });
    // At the head's start, beside the layer's name, away from "\u22EF" and "\u00D7": a slip of
    // the pointer never replaces a layer's sound.
    var head = layer.node.querySelector(".head");
    head.insertBefore(b, head.querySelector(".title"));
  });

  // ---- the request and its result ------------------------------------------------------

  function keywords() {
    var out = [];
    $("genKeywords").value.split(",").forEach(function (k) {
      k = k.trim();
      if (k && out.length < MAX_KEYWORDS) out.push(k);
    });
    return out;
  }

  function request(target) {
    var words = keywords();
    var r = {
      mood: $("genMood").value,
      genre: $("genGenre").value || "all",
      lockedLayers: saved.view.genLocked.slice(),
      excludeIds: saved.layers.map(function (l) { return Number(l.soundId); }).filter(function (id) { return id > 0; })
    };
    if (words.length) r.layerKeywords = LETTERS.map(function () { return words; });
    if (typeof target === "number") {
      r.targetLayer = target; // a layer's own button changes it, locked or not
      r.lockedLayers[target] = false;
    }
    return r;
  }

  // What a layer load needs of a sound object (the sound, then its fallbacks in order).
  function soundKeys(sound) {
    var keys = { id: String(sound.id), title: sound.title || "", packTitle: sound.packTitle || "",
                 labelName: sound.labelName || "", audioUrl: sound.audioUrl || "", localWavPath: sound.localWavPath || "" };
    if (typeof sound.rootMidiNote === "number") keys.rootMidiNote = sound.rootMidiNote;
    return keys;
  }

  function layerRequest(entry) {
    var r = soundKeys(entry);
    r.layerIndex = entry.layerIndex;
    r.role = entry.role || "";
    r.fallbacks = (Array.isArray(entry.fallbacks) ? entry.fallbacks : []).map(soundKeys);
    return r;
  }

  // The layer settings of a mood profile: the key with the layer's letter appended names the
  // engine's layer setting ("chordPresetA" is layer A's "chordPreset").
  var LAYER_KEYS = [["engine", "engineMode"], ["chordPreset", "chordPreset"], ["scaleMode", "scaleMode"],
                    ["resonatorQ", "resonatorQ"], ["waveDepth", "waveDepth"], ["barSync", "barSyncMode"]];

  // The mood's master settings (only for the whole soundscape: a layer's own button changes
  // that layer alone), and the layer settings of each layer that was filled: every setting of
  // the profile reaches the engine, each layer's in one call so that a chord preset given with
  // its scale, resonance and depth keeps them.
  function applyProfile(profile, filled, wholeScene) {
    if (!profile || typeof profile !== "object") return Promise.resolve();
    var calls = [];
    if (wholeScene) {
      var master = {};
      MASTER_KEYS.forEach(function (k) { if (typeof profile[k] === "number") master[k] = profile[k]; });
      calls.push(page.call("updateMasterParams", master));
    }
    filled.forEach(function (i) {
      var params = {}, any = false;
      LAYER_KEYS.forEach(function (k) {
        var v = profile[k[0] + LETTERS[i]];
        if (typeof v === "number") { params[k[1]] = v; any = true; }
      });
      if (any) calls.push(page.call("updateLayerParams", i, params));
    });
    return Promise.all(calls).then(function () { if (page.showEngineScene) return page.showEngineScene(); });
  }

  var busy = false;
  function setBusy(on) {
    busy = on;
    $("generator").dataset.state = on ? "busy" : "";
    $("generate").disabled = on;
  }

  function generate(target) {
    if (busy) return Promise.resolve();
    setBusy(true);
    return page.call("generateSoundscape", request(target)).then(function (r) {
      if (!r || r.success !== true || !Array.isArray(r.layers)) return r; // the call shows its error
      var requests = [], none = [];
      r.layers.forEach(function (entry, i) {
        if (entry === null) none.push(LETTERS[i]);
        else if (entry && entry.locked === false) requests.push(layerRequest(entry));
      });
      if (none.length) page.showError("Generate: no sound found for layer " + none.join(", "));
      if (!requests.length) return r;
      var filled = requests.map(function (q) { return q.layerIndex; });
      var owned = page.loading.loadBatch(requests).then(function (list) {
        // Loaded sounds join the browser's "Owned" scope, as loads from the browser do.
        (Array.isArray(list) ? list : []).forEach(function (e) {
          if (e && e.ok === true) window.ZevirSearchPane.remember(saved.view.ownedIds, e.id);
        });
        page.save();
      });
      // The profile follows the loads, so a load's own defaults never undo the mood's settings.
      return owned.then(function () { return applyProfile(r.moodProfile, filled, typeof target !== "number"); });
    }).then(function () { setBusy(false); }, function () { setBusy(false); });
  }

  $("generate").addEventListener("click", function () { generate(); });

  page.whenOpened(function () {
    if (!Array.isArray(saved.view.genLocked) || saved.view.genLocked.length !== 4)
      saved.view.genLocked = [false, false, false, false];
    // A saved mood or genre this page no longer offers falls back to the first choice.
    if (!$("genMood").value) $("genMood").selectedIndex = 0;
    if ($("genGenre").selectedIndex < 0) $("genGenre").selectedIndex = 0;
    renderLocks();
  });
  renderLocks();
})();
