// The engine controls of the "Deze Zevir" page that are no host-parameter knobs, and the
// user's scenes: per layer its engine mode, a scatter shot, the resonator tuned to its sound
// and the effect chain (order, on/off, mix of the selected unit); the master's reverb, orbit
// figure, host sync and MIDI gate; the scene list with save, load, delete and revert (a scene
// chosen in the list is loaded or deleted by its button). What they show comes from the
// engine's scene ("getEngineSceneSnapshot") when the page opens and after a scene is loaded,
// and a load names each value the engine had to correct; each change goes to the plug-in
// through its native function.
(function () {
  "use strict";

  var page = window.zevirPage;
  var kit = window.DezeKit;
  var $ = function (id) { return document.getElementById(id); };
  var call = page.call;

  var UNITS = ["resonator", "fracture", "corrode", "vortex", "gravity", "void"];
  var UNIT_LABELS = ["Reso", "Fracture", "Corrode", "Vortex", "Gravity", "Void"];
  // The engine's lists (a layer's engine, the orbit figure) by the names the plug-in gives
  // their values ("getEngineSettingsTable"); each list shows the value last read once the
  // names have come.
  var settings = kit.engineSettings(call);
  function settingList(select, list, key, shown) {
    select.dataset.setting = key;
    return settings.then(function (t) {
      var row = t.byId[list] && t.byId[list][key];
      if (!row) return null;
      select.setAttribute("aria-label", row.label);
      kit.fillChoices(select, row.choices);
      select.value = String(shown());
      return row;
    });
  }
  // Layer knobs of zevir.js by parameter suffix, and the scene keys that hold their values.
  var LAYER_KNOB_KEYS = { Gain: "gain", Cutoff: "cutoffNorm", Pitch: "pitchSemitones", Fine: "fineCents", Pan: "pan",
                          GrainPos: "grainPosition", ScatterPitch: "scatterPitchSt" };
  var MASTER_KNOB_KEYS = ["motionSpeed", "masterFilterTilt", "shimmerMix", "tapeAge", "stereoWidth", "masterVolume"];
  var LETTERS = ["A", "B", "C", "D"];

  // The page's own part of the saved state: the selected unit of each layer.
  var saved = page.saved();
  saved.sceneView = { fxSelected: [0, 0, 0, 0] };

  // Replies that are a bare false carry no error text: the page names what was refused.
  function showError(text, reply) { page.showError(text, reply); }
  function showInfo(text) { page.showMessage(text); }
  function button(text, cls, title) {
    var b = document.createElement("button");
    b.textContent = text;
    b.className = cls;
    b.title = title;
    return b;
  }

  // ---- layers: mode, scatter shot, tuning, effect chain --------------------------------

  var chains = page.layers.map(function (layer, i) {
    var head = layer.node.querySelector(".head");
    var clear = head.querySelector(".clear");
    var mode = document.createElement("select");
    mode.className = "mode";
    mode.title = "How the layer plays its sound";
    settingList(mode, "layer", "engineMode", function () { return chain.modeShown; });
    var fire = button("\u2727", "fire ghost", "Fire one scatter event now (heard in Scatter mode)");
    var tune = button("Tune", "tune ghost", "Tune the resonator to this layer's sound");
    head.insertBefore(mode, clear);
    head.insertBefore(fire, clear);
    head.insertBefore(tune, clear);

    mode.addEventListener("change", function () {
      chain.modeShown = Number(mode.value);
      call("updateLayerParams", i, { engineMode: chain.modeShown });
    });
    fire.addEventListener("click", function () { call("triggerLayerScatter", i); });
    tune.addEventListener("click", function () {
      call("analyzeLayerSpectrum", i).then(function (r) {
        if (!r || !r.success) return; // the call shows its error
        chain.units[0].enabled = true;
        renderChain(chain);
        showInfo("Layer " + LETTERS[i] + " resonates at " + Math.round(r.peakFreqHz) + " Hz");
      });
    });

    var chain = { index: i, box: layer.node.querySelector(".fx"), mode: mode, modeShown: 0, order: [4, 2, 1, 0, 3, 5],
                  units: UNITS.map(function () { return { enabled: false, mix: 0 }; }) };
    return chain;
  });

  function unitOf(layerScene, unit) {
    if (unit === 0) return { enabled: !!layerScene.filterEnabled, mix: Number(layerScene.resonatorMix) || 0 };
    var o = layerScene[UNITS[unit]] || {};
    return { enabled: !!o.enabled, mix: Number(o.mix) || 0 };
  }

  function renderChain(chain) {
    var box = chain.box, i = chain.index;
    var selected = saved.sceneView.fxSelected[i] || 0;
    box.textContent = "";
    chain.order.forEach(function (unit) {
      var chip = document.createElement("span");
      chip.className = "unit" + (chain.units[unit].enabled ? " on" : "") + (unit === selected ? " sel" : "");
      chip.dataset.unit = String(unit);
      chip.textContent = UNIT_LABELS[unit];
      chip.title = UNIT_LABELS[unit] + ": select";
      chip.addEventListener("click", function () {
        saved.sceneView.fxSelected[i] = unit;
        renderChain(chain);
        page.save();
      });
      box.appendChild(chip);
    });

    var earlier = button("\u25C0", "earlier ghost", "Move " + UNIT_LABELS[selected] + " earlier in the chain");
    earlier.addEventListener("click", function () {
      var pos = chain.order.indexOf(selected);
      if (pos <= 0) return;
      var order = chain.order.slice();
      order.splice(pos - 1, 0, order.splice(pos, 1)[0]);
      call("setLayerFxOrder", i, order).then(function (r) {
        if (r !== true) return showError("Layer " + LETTERS[i] + ": the effect order was not changed",
                                         { error: "the plug-in refused the new order" });
        chain.order = order;
        renderChain(chain);
      });
    });
    var power = button(chain.units[selected].enabled ? "On" : "Off", "power" + (chain.units[selected].enabled ? " on" : ""),
                       "Switch " + UNIT_LABELS[selected] + " on or off");
    power.addEventListener("click", function () {
      var on = !chain.units[selected].enabled, values = {};
      values[UNITS[selected]] = { enabled: on };
      call("setLayerFxBulk", i, values).then(function (r) {
        if (r !== true) return showError("Layer " + LETTERS[i] + ": " + UNIT_LABELS[selected] + " was not switched " + (on ? "on" : "off"),
                                         { error: "the plug-in refused the change" });
        chain.units[selected].enabled = on;
        renderChain(chain);
      });
    });
    var mix = document.createElement("input");
    mix.type = "range";
    mix.className = "mix";
    mix.min = "0"; mix.max = "1"; mix.step = "0.01";
    mix.value = String(chain.units[selected].mix);
    mix.title = UNIT_LABELS[selected] + " mix";
    mix.addEventListener("change", function () {
      var v = Number(mix.value);
      call("setLayerFxParam", i, UNITS[selected], "mix", v).then(function (r) {
        if (r !== true) return showError("Layer " + LETTERS[i] + ": the " + UNIT_LABELS[selected] + " mix was not changed",
                                         { error: "the plug-in refused the value" });
        chain.units[selected].mix = v;
      });
    });
    var tools = document.createElement("span");
    tools.className = "fxTools";
    tools.appendChild(earlier);
    tools.appendChild(power);
    tools.appendChild(mix);
    box.appendChild(tools);
  }

  // ---- master: reverb, orbit figure, sync, gate ----------------------------------------

  var reverb = document.createElement("select");
  reverb.id = "reverbMode";
  // The reverb's spaces by the names the engine's reverb gives them (the table's settings).
  var reverbShown = 0;
  window.zevirParams.ready.then(function (t) {
    var setting = t.settings.reverbMode;
    if (!setting) return;
    reverb.title = setting.name;
    kit.fillChoices(reverb, setting.choices);
    reverb.value = String(reverbShown);
  });
  var orbit = document.createElement("select");
  orbit.id = "orbitShape";
  orbit.title = "The figure the morph point follows";
  var orbitShown = 0, orbitDrawn = null;
  // The drawn path is the orbit's last figure.
  settingList(orbit, "master", "orbitShape", function () { return orbitShown; }).then(function (row) {
    if (row) orbitDrawn = row.max;
  });
  var sync = button("Sync", "ghost", "Follow the host's tempo and transport");
  sync.id = "syncToHost";
  var gate = button("Gate", "ghost", "Sound only while MIDI notes are held");
  gate.id = "midiGate";
  var masterRow = document.createElement("div");
  masterRow.className = "masterRow";
  [reverb, sync, gate].forEach(function (e) { masterRow.appendChild(e); });
  $("masterKnobs").insertAdjacentElement("afterend", masterRow);
  document.querySelector(".padTools").insertBefore(orbit, $("clearOrbit"));

  var master = { syncToHost: true, midiGateMode: false };
  function sendMaster(values) {
    return call("updateMasterParams", values).then(function (r) {
      if (r !== true) return false;
      Object.keys(values).forEach(function (k) { master[k] = values[k]; });
      renderMaster();
      return true;
    });
  }
  reverb.addEventListener("change", function () { sendMaster({ reverbMode: Number(reverb.value) }); });
  orbit.addEventListener("change", function () { sendMaster({ orbitShape: orbitShown = Number(orbit.value) }); });
  sync.addEventListener("click", function () { sendMaster({ syncToHost: !master.syncToHost }); });
  gate.addEventListener("click", function () { sendMaster({ midiGateMode: !master.midiGateMode }); });
  function renderMaster() {
    sync.classList.toggle("on", !!master.syncToHost);
    gate.classList.toggle("on", !!master.midiGateMode);
  }
  // A drawn path selects the drawn-path figure in the engine: show it.
  $("morphPad").addEventListener("pointerup", function () {
    if ($("drawOrbit").checked && orbitDrawn !== null) orbit.value = String(orbitShown = orbitDrawn);
  });

  // ---- the engine's scene shown -------------------------------------------------------

  // Other modules that show parts of the engine's scene (js/layer-settings.js).
  var sceneWatchers = [];
  page.onEngineScene = function (fn) { sceneWatchers.push(fn); };

  function showScene(scene) {
    if (!scene || typeof scene !== "object" || Array.isArray(scene)) return;
    sceneWatchers.forEach(function (fn) { fn(scene); });
    if (typeof scene.reverbMode === "number") reverb.value = String(reverbShown = scene.reverbMode);
    if (typeof scene.orbitShape === "number") orbit.value = String(orbitShown = scene.orbitShape);
    if (typeof scene.syncToHost === "boolean") master.syncToHost = scene.syncToHost;
    if (typeof scene.midiGateMode === "boolean") master.midiGateMode = scene.midiGateMode;
    renderMaster();
    MASTER_KNOB_KEYS.forEach(function (k) {
      if (typeof scene[k] === "number" && page.knobsByParam[k]) page.knobsByParam[k].set(scene[k]);
    });
    if (Array.isArray(scene.customOrbitPath)) {
      page.pad.path = scene.customOrbitPath.filter(function (p) { return p && typeof p.x === "number"; });
      page.pad.draw();
      saved.orbitPath = page.pad.path.slice();
    }
    (Array.isArray(scene.layers) ? scene.layers : []).forEach(function (l, k) {
      if (!l || typeof l !== "object") return;
      var i = typeof l.index === "number" ? l.index : k;
      var chain = chains[i];
      if (!chain) return;
      if (Array.isArray(l.fxOrder) && l.fxOrder.length === 6) chain.order = l.fxOrder.map(Number);
      chain.units = UNITS.map(function (u, unit) { return unitOf(l, unit); });
      if (typeof l.engineMode === "number") chain.mode.value = String(chain.modeShown = l.engineMode);
      renderChain(chain);
      Object.keys(LAYER_KNOB_KEYS).forEach(function (suffix) {
        var knob = page.knobsByParam["layer" + LETTERS[i] + suffix], v = l[LAYER_KNOB_KEYS[suffix]];
        if (knob && typeof v === "number") knob.set(v);
      });
      var voidKnob = page.knobsByParam["layer" + LETTERS[i] + "VoidMix"];
      if (voidKnob && l["void"] && typeof l["void"].mix === "number") voidKnob.set(l["void"].mix);
      var s = saved.layers[i];
      if (typeof l.mute === "boolean") s.mute = l.mute;
      if (typeof l.solo === "boolean") s.solo = l.solo;
      page.renderLayer(page.layers[i]);
    });
  }

  function readEngine() {
    return call("getEngineSceneSnapshot").then(function (scene) {
      showScene(scene);
      return scene;
    });
  }
  page.showEngineScene = readEngine; // after another module changed the engine (the generator)

  // ---- user scenes --------------------------------------------------------------------

  var list = $("sceneList");
  var load = button("Load", "ghost", "Load the selected scene file");
  load.id = "sceneLoad";
  var remove = button("Delete", "ghost", "Delete the selected scene file");
  remove.id = "sceneDelete";
  var revert = button("Revert", "ghost", "Go back to the scene as it was before the last load");
  revert.id = "sceneRevert";
  revert.disabled = true;
  list.insertAdjacentElement("afterend", load);
  load.insertAdjacentElement("afterend", remove);
  remove.insertAdjacentElement("afterend", revert);
  list.title = "Choose a saved scene, then Load or Delete it";
  var before = null; // the engine's scene before the last load
  var names = {};    // file path → scene name, of the listed scenes

  function refreshList(selectPath) {
    return call("listLocalScenes").then(function (scenes) {
      if (!Array.isArray(scenes)) return;
      // A scene the person chose while the list was being read stays chosen if it is still listed.
      var chosen = list.value;
      list.length = 1;
      names = {};
      scenes.forEach(function (s) {
        var text = s.name + (s.meta ? " \u00B7 " + s.meta : "");
        var o = new Option(text, s.filePath);
        o.title = [s.category, s.mood, s.updatedAt].filter(Boolean).join(" \u00B7 ");
        names[s.filePath] = s.name;
        list.add(o);
      });
      var listed = function (p) { return p && scenes.some(function (s) { return s.filePath === p; }); };
      list.value = listed(selectPath) ? selectPath : listed(chosen) ? chosen : "";
      renderSceneButtons();
    });
  }
  function renderSceneButtons() {
    load.disabled = remove.disabled = !list.value;
  }
  list.addEventListener("change", renderSceneButtons);

  $("sceneSave").addEventListener("click", function () {
    // The scene is saved under the generator's mood; the list counts the loaded layers from the file.
    call("saveLocalScene", { name: $("sceneName").value.trim(), mood: $("genMood").value || "",
                             extraUi: { fxSelected: saved.sceneView.fxSelected.slice() } }).then(function (r) {
      if (!r || typeof r !== "object") return showError("The scene was not saved: the plug-in gave no answer");
      if (!r.ok) return showError("The scene was not saved", { error: "its file could not be written in the scenes folder" });
      showInfo("Saved " + r.fileName);
      refreshList(r.filePath);
    });
  });

  // What the engine holds after a load, set against the file: each value the engine could not
  // take as the file has it (out of range, not a number) is named with what the engine holds.
  var NOT_SETTINGS = { plugin: 1, version: 1, name: 1, mood: 1, category: 1, updatedAt: 1, extraUi: 1, meta: 1,
                       globalFreeze: 1, customOrbitPath: 1, layers: 1, index: 1, isLoaded: 1, isExternalWav: 1,
                       locked: 1, soundId: 1, title: 1, role: 1, packTitle: 1, labelName: 1, audioUrl: 1,
                       localWavPath: 1, durationSec: 1, rootMidiNote: 1, peaks: 1, peaksMin: 1, peaksMax: 1, peaksRms: 1 };
  // A number no JSON number holds (a file's 1e999) reaches the page as null.
  function shown(v) {
    if (v === null) return "(not a finite number)";
    return typeof v === "string" ? "\u201c" + v + "\u201d" : JSON.stringify(v);
  }
  function same(a, b) {
    if (typeof b === "number") return typeof a === "number" && Math.abs(a - b) <= 1e-4 * Math.max(1, Math.abs(b));
    return a === b;
  }
  function corrections(file, engine, prefix, out) {
    Object.keys(file).forEach(function (k) {
      if (NOT_SETTINGS[k] || !(k in engine)) return;
      var f = file[k], e = engine[k];
      if (e && typeof e === "object" && !Array.isArray(e)) {
        if (f && typeof f === "object" && !Array.isArray(f)) corrections(f, e, prefix + k + " ", out);
        return;
      }
      if ((typeof e === "number" || typeof e === "boolean") && !same(f, e))
        out.push(prefix + k + " " + shown(f) + " \u2192 " + shown(e));
    });
    return out;
  }
  function sceneCorrections(file, engine) {
    var out = corrections(file, engine, "", []);
    var engineLayers = Array.isArray(engine.layers) ? engine.layers : [];
    (Array.isArray(file.layers) ? file.layers : []).forEach(function (l, k) {
      if (!l || typeof l !== "object") return;
      var i = typeof l.index === "number" ? l.index : k;
      var e = engineLayers.filter(function (x) { return x && x.index === i; })[0];
      if (e) corrections(l, e, "layer " + (LETTERS[i] || i) + " ", out);
    });
    return out;
  }

  load.addEventListener("click", function () {
    var path = list.value;
    if (!path) return showError("Choose a saved scene to load");
    var name = names[path] || "scene";
    readEngine().then(function (current) {
      before = current && typeof current === "object" ? current : null;
      return call("loadLocalScene", path);
    }).then(function (scene) {
      // A refusal names its reason ({ok: false, error}); the engine was left as it was.
      if (scene && scene.ok === false && typeof scene.error === "string")
        return showError("\u201c" + name + "\u201d was not loaded", { error: scene.error });
      if (!scene || typeof scene !== "object" || Array.isArray(scene))
        return showError("\u201c" + name + "\u201d was not loaded", { error: "its file is missing or is no scene" });
      revert.disabled = !before;
      if (typeof scene.name === "string") $("sceneName").value = saved.view.sceneName = scene.name;
      page.save();
      // The page shows what the engine holds, never the file's own values.
      return readEngine().then(function (engine) {
        var fixed = engine && typeof engine === "object" ? sceneCorrections(scene, engine) : [];
        if (fixed.length)
          showError("Loaded \u201c" + (scene.name || name) + "\u201d with corrections",
                    { error: "the engine holds " + fixed.join(", ") + " (the file's values were out of range or no finite numbers)" });
        else showInfo("Loaded " + (scene.name || name));
        return reloadSounds(scene);
      });
    });
  });

  // The scene's sounds are loaded by the page (the scene file holds only their keys), with
  // their pack and label names; the engine is shown again once they are in.
  function reloadSounds(scene) {
    var wanted = (Array.isArray(scene.layers) ? scene.layers : []).filter(function (l) {
      return l && l.isLoaded && (l.soundId || l.localWavPath || l.audioUrl) && typeof l.index === "number";
    });
    if (!wanted.length) return Promise.resolve();
    return page.loading.loadBatch(wanted.map(function (l) {
      var r = { layerIndex: l.index, id: String(l.soundId || ""), title: l.title || "", packTitle: l.packTitle || "",
                labelName: l.labelName || "", audioUrl: l.audioUrl || "", localWavPath: l.localWavPath || "",
                role: l.role || "" };
      if (typeof l.rootMidiNote === "number") r.rootMidiNote = l.rootMidiNote;
      return r;
    })).then(function () {
      page.save();
      return readEngine();
    });
  }

  revert.addEventListener("click", function () {
    if (!before) return;
    var scene = before;
    call("applyScenePresetObject", scene).then(function (r) {
      if (r !== true) return;
      before = null;
      revert.disabled = true;
      readEngine();
      showInfo("Back to the scene before the load");
    });
  });

  remove.addEventListener("click", function () {
    var path = list.value;
    if (!path) return showError("Choose a saved scene to delete");
    var text = list.options[list.selectedIndex].text, name = names[path];
    call("deleteLocalScene", path).then(function (r) {
      if (r !== true)
        return showError("\u201c" + text + "\u201d was not deleted", { error: "its file is gone or cannot be removed" });
      showInfo("Deleted " + text);
      return refreshList("").then(function () {
        // The name of a scene that no longer exists no longer names where WAVs and stems go.
        var left = Object.keys(names).some(function (p) { return names[p].trim() === String(name).trim(); });
        if (name && !left && $("sceneName").value.trim() === name.trim()) {
          $("sceneName").value = saved.view.sceneName = "";
          page.save();
        }
      });
    });
  });

  page.whenOpened(function () {
    if (!Array.isArray(saved.sceneView.fxSelected) || saved.sceneView.fxSelected.length !== 4)
      saved.sceneView.fxSelected = [0, 0, 0, 0];
    chains.forEach(renderChain);
    readEngine();
    refreshList("");
  });
  chains.forEach(renderChain);
})();
