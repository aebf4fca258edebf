// The page of "Deze Sampler": both layers with their settings, the synth settings, an
// on-screen keyboard with pitch bend and mod wheel, patch snapshot and apply, and stop all.
// Every edit goes to the plug-in at once; the page's own state (keyboard octave, velocity,
// the taken patch) is saved with "savePluginInstanceState" after each change and read back
// on opening. Engine state arrives as "hostStateChange".
(function () {
  "use strict";

  var kit = window.DezeKit;
  var $ = function (id) { return document.getElementById(id); };
  var bridge = kit.bridge({ onLost: function () { $("lost").hidden = false; } });
  var message = kit.messageLine($("message"));

  var ui = { octave: 4, velocity: 0.8, snapshot: null };
  // Every host parameter's definition and the engine's listed settings, from the plug-in.
  var params = kit.paramsDrawer({
    native: bridge.native, on: bridge.on, button: $("allParams"), title: "Deze Sampler - all parameters",
    onError: function (text) { message.show(text, "error"); }
  });
  var table = null;
  var knobsByParam = {};   // host parameter id -> knob, for "hostParams"
  var controls = {};       // synth or layer key -> control, for a patch shown on the page

  // A native call whose failure (a refusal or a broken call) shows on the page.
  function call(text, name) {
    var args = Array.prototype.slice.call(arguments, 2);
    return bridge.native.apply(null, [name].concat(args)).then(function (reply) {
      if (kit.isFailure(reply)) message.showError(text, reply);
      return reply;
    }, function (error) {
      message.show(text + ": " + (error && error.message ? error.message : error), "error");
      return null;
    });
  }

  var state = kit.instanceState({
    native: bridge.native,
    text: function () { return JSON.stringify(ui); },
    onRefused: function (reply) { message.showError("The page's state was not kept", reply); }
  });
  function changed() { state.schedule(); }

  // --- knobs and choices ---

  // A knob of the host parameter `param` (range, default, name and value text from the
  // parameter itself); its values go to the plug-in as the synth or layer key `key`.
  function knob(parent, key, param, send) {
    var d = table.byId[param];
    var gestures = kit.paramGestures(function () {
      return call("Gesture failed", arguments[0], arguments[1]);
    }, param);
    var k = new kit.Knob(parent, Object.assign({
      label: d.label, min: d.min, max: d.max, value: d.value, defaultValue: d.defaultValue,
      step: d.interval >= 1 ? d.interval : (d.max - d.min) / 1000,
      pixelsPerStep: d.interval >= 1 ? 6 : 0
    }, gestures, {
      key: key,
      onInput: function (v) { send(key, v); }
    }));
    k.node.dataset.key = key;
    knobsByParam[param] = k;
    params.adopt(k, param);
    return k;
  }

  // A list of one of the engine's listed settings: its name, choices and stored values come
  // from the plug-in's table. The list's options are numbered 0, 1, ... in order. With
  // `inRow`, the list joins that row and its name shows as its tooltip.
  function choice(parent, key, send, inRow) {
    var setting = table.settings[key] || { name: key, choices: [], values: [] };
    var row = inRow || document.createElement("div");
    if (!inRow) {
      row.className = "row";
      var name = document.createElement("span");
      name.className = "muted";
      name.textContent = setting.name;
      row.appendChild(name);
    }
    var select = document.createElement("select");
    select.dataset.key = key;
    select.title = setting.name;
    setting.choices.forEach(function (text, i) {
      var o = document.createElement("option");
      o.value = String(i);
      o.textContent = text;
      select.appendChild(o);
    });
    select.addEventListener("change", function () { send(key, setting.values[Number(select.value)]); });
    row.appendChild(select);
    if (!inRow) parent.appendChild(row);
    return {
      set: function (v) {
        var i = setting.values.indexOf(Math.round(Number(v)));
        if (i >= 0) select.value = String(i);
      },
      node: select
    };
  }

  function toggle(parent, label, key, send) {
    var b = document.createElement("button");
    b.textContent = label;
    b.dataset.key = key;
    var on = false;
    function show() { b.classList.toggle("on", on); b.setAttribute("aria-pressed", String(on)); }
    b.addEventListener("click", function () { on = !on; show(); send(key, on); });
    parent.appendChild(b);
    return { set: function (v) { on = !!v; show(); }, node: b };
  }

  function sendSynth(key, value) {
    var o = {};
    o[key] = value;
    call("The synth setting was not applied", "updateSynthParams", o);
  }

  // The velocity split's threshold from its knob: one call on its way at a time, the newest
  // value of a drag after it; the engine's value is shown once the drag has ended. Reads of
  // the engine count the values sent (a read asked for before the newest one never sets the
  // knob back to a value of the drag after its release).
  var splitVelocityBusy = false, splitVelocityNext = null, splitVelocitySent = 0;
  function splitVelocity(v) {
    if (splitVelocityBusy) { splitVelocityNext = v; return; }
    splitVelocityBusy = true;
    ++splitVelocitySent;
    call("The split velocity was not changed", "updateSynthParams", { splitVelocity: v }).then(function (reply) {
      splitVelocityBusy = false;
      if (splitVelocityNext !== null) {
        var next = splitVelocityNext;
        splitVelocityNext = null;
        return splitVelocity(next);
      }
      if (reply !== null && !kit.isFailure(reply)) takeSnapshot(false).then(changed);
    });
  }

  // An engine setting with no host parameter, changed from its list: the list then shows
  // what the engine keeps (read back from the engine's patch), and the page's state is
  // saved. `native` is "updateSynthParams" or "updateLayerParams" with its arguments.
  function sendEngineSetting(failed, args) {
    return call.apply(null, [failed].concat(args)).then(function (reply) {
      if (reply === null || kit.isFailure(reply)) return null;
      return takeSnapshot(false);
    }).then(function () { changed(); });
  }

  function knobRow(parent) {
    var row = document.createElement("div");
    row.className = "knobs";
    parent.appendChild(row);
    return row;
  }

  // --- layers ---

  // The layer knobs in view: the page's key for each and the host parameter of each layer.
  var layerParams = [
    { key: "gain", param: ["layerAGain", "layerBGain"] },
    { key: "pan", param: ["layerAPan", "layerBPan"] },
    { key: "semitoneOffset", param: ["layerATune", "layerBTune"] },
    { key: "filterCutoffHz", param: ["filterCutoff", "layerBFilterCutoff"] },
    { key: "filterResonance", param: ["filterResonance", "layerBFilterReso"] },
    { key: "ampAttackMs", param: ["ampAttack", "layerBAmpAttack"] },
    { key: "ampReleaseMs", param: ["ampRelease", "layerBAmpRelease"] }
  ];
  var layerTitles = [];
  var playheads = [];

  function buildLayer(index) {
    var panel = $("layer" + index);
    var head = document.createElement("div");
    head.className = "head";
    head.innerHTML = '<span class="tag"></span><span class="title muted"></span><span class="slotState"></span><span class="root" title="Root note"></span>';
    head.querySelector(".tag").textContent = index === 0 ? "A" : "B";
    layerTitles[index] = head.querySelector(".title");
    layerTitles[index].textContent = index === 0 ? "Layer A - Empty" : "Layer B - Empty";
    var clear = document.createElement("button");
    clear.textContent = "Clear";
    clear.addEventListener("click", function () {
      call("The layer was not cleared", "clearLayer", index).then(function () {
        layerTitles[index].textContent = index === 0 ? "Layer A - Empty" : "Layer B - Empty";
        // The page shows the engine's layers again: no waveform, no root for an empty one.
        return window.samplerLoading ? window.samplerLoading.refresh() : takeSnapshot(false);
      });
    });
    head.appendChild(clear);
    panel.appendChild(head);

    function send(key, value) {
      var o = { layerIndex: index };
      o[key] = value;
      call("The layer setting was not applied", "updateLayerParams", index, o);
    }
    var row = knobRow(panel);
    layerParams.forEach(function (p) {
      controls["layer" + index + "." + p.key] = knob(row, p.key, p.param[index], send);
    });
    var switches = document.createElement("div");
    switches.className = "switches";
    panel.appendChild(switches);
    ["muted", "reverse", "loopMode"].forEach(function (key) {
      var label = { muted: "Mute", reverse: "Reverse", loopMode: "Loop" }[key];
      controls["layer" + index + "." + key] = toggle(switches, label, key, function (k, v) {
        send(k, key === "loopMode" ? (v ? 1 : 0) : v);
      });
    });
    // The layer's filter mode and root note. A root chosen here is the layer's own from then
    // on: the note detected from its sound, and the detector's tuning, no longer apply.
    var engineRow = document.createElement("span");
    engineRow.className = "row settings";
    switches.appendChild(engineRow);
    var failures = { filterMode: "The filter mode was not changed", rootMidiNote: "The root note was not changed" };
    ["filterMode", "rootMidiNote"].forEach(function (key) {
      var name = document.createElement("span");
      name.className = "muted";
      name.textContent = (table.settings[key] || { name: key }).name;
      engineRow.appendChild(name);
      controls["layer" + index + "." + key] = choice(switches, key, function (k, v) {
        var o = { layerIndex: index };
        o[k] = v;
        if (k === "rootMidiNote") o.manualRootOverride = true;
        sendEngineSetting(failures[k], ["updateLayerParams", index, o]);
      }, engineRow);
    });
    var wave = document.createElement("div");
    wave.className = "wave";
    playheads[index] = document.createElement("div");
    playheads[index].className = "playhead";
    wave.appendChild(playheads[index]);
    panel.appendChild(wave);
  }

  // --- synth settings ---

  function buildSynth() {
    var voice = $("voiceGroup");
    controls.voiceMode = choice(voice, "voiceMode", sendSynth);
    controls.unisonVoices = choice(voice, "unisonVoices", sendSynth);
    // The split of the layers: its mode, and the key where layer B takes over from layer A.
    var split = document.createElement("div");
    split.className = "row split";
    var splitName = document.createElement("span");
    splitName.className = "muted";
    splitName.textContent = (table.settings.splitMode || { name: "Split" }).name;
    split.appendChild(splitName);
    voice.appendChild(split);
    ["splitMode", "splitMidiNote"].forEach(function (key) {
      controls[key] = choice(voice, key, function (k, v) {
        var o = {};
        o[k] = v;
        sendEngineSetting("The split was not changed", ["updateSynthParams", o]);
      }, split);
    });
    var vk = knobRow(voice);
    controls.abMix = knob(vk, "abMix", "abMix", sendSynth);
    // The velocity split's threshold: an engine setting, its range from the table.
    var threshold = table.settings.splitVelocity;
    if (threshold) {
      controls.splitVelocity = new kit.Knob(vk, {
        key: "splitVelocity", label: threshold.name, min: threshold.min, max: threshold.max, step: threshold.step,
        value: threshold.defaultValue, defaultValue: threshold.defaultValue, unit: threshold.unit || "",
        onInput: function (v) { splitVelocity(v); }
      });
      controls.splitVelocity.node.title = threshold.name;
    }
    controls.unisonDetune = knob(vk, "unisonDetune", "unisonDetune", sendSynth);
    controls.glideTimeMs = knob(vk, "glideTimeMs", "glideTime", sendSynth);

    var arp = $("arpGroup");
    var sw = document.createElement("div");
    sw.className = "row";
    arp.appendChild(sw);
    controls.arpEnabled = toggle(sw, "Arp on", "arpEnabled", sendSynth);
    controls.arpLatch = toggle(sw, "Latch", "arpLatch", sendSynth);
    controls.arpMode = choice(arp, "arpMode", sendSynth);
    controls.arpDivision = choice(arp, "arpDivision", sendSynth);
    controls.arpOctaves = choice(arp, "arpOctaves", sendSynth);

    var scale = $("scaleGroup");
    controls.scaleMode = choice(scale, "scaleMode", sendSynth);
    controls.scaleRoot = choice(scale, "scaleRoot", sendSynth);
    controls.lfoShape = choice(scale, "lfoShape", sendSynth);
    controls.lfoTarget = choice(scale, "lfoTarget", sendSynth);
    var lk = knobRow(scale);
    controls.lfoRateHz = knob(lk, "lfoRateHz", "lfoRate", sendSynth);
    controls.lfoDepth = knob(lk, "lfoDepth", "lfoDepth", sendSynth);

    var fx = knobRow($("fxGroup"));
    controls.masterDrive = knob(fx, "masterDrive", "masterDrive", sendSynth);
    controls.chorusMix = knob(fx, "chorusMix", "chorusMix", sendSynth);
    controls.delayMix = knob(fx, "delayMix", "delayMix", sendSynth);
    controls.delayFeedback = knob(fx, "delayFeedback", "delayFeedback", sendSynth);
    controls.stereoWidth = knob(fx, "stereoWidth", "stereoWidth", sendSynth);

    var rv = $("reverbGroup");
    controls.reverbMode = choice(rv, "reverbMode", sendSynth);
    var rk = knobRow(rv);
    controls.reverbMix = knob(rk, "reverbMix", "reverbMix", sendSynth);
    controls.reverbSize = knob(rk, "reverbSize", "reverbSize", sendSynth);
    controls.reverbDamping = knob(rk, "reverbDamping", "reverbDamp", sendSynth);
    controls.masterVolume = knob(rk, "masterVolume", "masterVolume", sendSynth);
  }

  // --- a patch on the page ---

  // `splitVelocityStale`: the patch was read before the newest threshold was sent.
  function showPatch(patch, splitVelocityStale) {
    if (!patch || typeof patch !== "object") return;
    $("patchName").textContent = patch.name || "—";
    if (typeof patch.bpm === "number") $("bpm").textContent = patch.bpm.toFixed(1);
    var synth = patch.synth || {};
    Object.keys(controls).forEach(function (key) {
      var c = controls[key];
      if (key.indexOf("layer") === 0 && key.indexOf(".") > 0) return;
      if (!(key in synth) || (key === "splitVelocity" && splitVelocityStale)) return;
      c.set(synth[key]);
    });
    (patch.layers || []).slice(0, 2).forEach(function (layer, i) {
      if (!layer) return;
      layerTitles[i].textContent = layer.title || layerTitles[i].textContent;
      var root = document.querySelector("#layer" + i + " .head .root");
      if (root) root.textContent = layer.isLoaded && layer.rootNoteName ? "Root " + layer.rootNoteName : "";
      Object.keys(layer).forEach(function (key) {
        var c = controls["layer" + i + "." + key];
        if (c) c.set(layer[key]);
      });
    });
  }

  function takeSnapshot(keep) {
    var sent = splitVelocitySent;
    return call("The patch snapshot failed", "getEnginePatchSnapshot").then(function (patch) {
      if (!patch || typeof patch !== "object" || kit.isFailure(patch)) return null;
      showPatch(patch, sent !== splitVelocitySent);
      if (keep) {
        // Peaks stay out of the page's saved state: the layers' sounds carry them.
        var light = JSON.parse(JSON.stringify(patch));
        (light.layers || []).forEach(function (l) { if (l) { delete l.peaks; delete l.peaksMin; delete l.peaksMax; delete l.peaksRms; } });
        ui.snapshot = light;
        $("apply").disabled = false;
        message.show("Patch taken: " + (patch.name || "untitled"), "ok");
        changed();
      }
      return patch;
    });
  }

  // --- keyboard and wheels ---

  var keyNodes = {};
  var pointerNotes = {};
  var wheels = {};

  function buildKeyboard() {
    var kb = $("keyboard");
    kb.textContent = "";
    keyNodes = {};
    var first = 12 * (ui.octave + 1), whiteCount = 15, whiteIndex = 0;
    var whiteWidth = 100 / whiteCount;
    for (var n = first; whiteIndex < whiteCount && n < 128; n++) {
      var black = [1, 3, 6, 8, 10].indexOf(n % 12) >= 0;
      var key = document.createElement("div");
      key.className = "key " + (black ? "black" : "white");
      key.dataset.note = String(n);
      if (black) {
        key.style.left = (whiteIndex * whiteWidth - whiteWidth * 0.3) + "%";
        key.style.width = (whiteWidth * 0.6) + "%";
      } else {
        key.style.left = (whiteIndex * whiteWidth) + "%";
        key.style.width = whiteWidth + "%";
        whiteIndex++;
      }
      keyNodes[n] = key;
      kb.appendChild(key);
    }
    // MIDI 60 is C3 here, as everywhere in the product.
    $("octave").textContent = "C" + (ui.octave - 1);
  }

  function noteOn(note, pointer) {
    pointerNotes[pointer] = note;
    if (keyNodes[note]) keyNodes[note].classList.add("down");
    call("The note was not played", "noteOnUi", { note: note, velocity: ui.velocity });
  }
  function noteOff(pointer) {
    var note = pointerNotes[pointer];
    if (note === undefined) return;
    delete pointerNotes[pointer];
    if (keyNodes[note]) keyNodes[note].classList.remove("down");
    call("The note was not released", "noteOffUi", { note: note });
  }

  function wireKeyboard() {
    var kb = $("keyboard");
    kit.onPress(kb, function (e) {
      var n = e.target.dataset && e.target.dataset.note;
      if (n === undefined) return;
      if (e.pointerId === undefined) {
        // A press with mouse events only: the note ends with the mouse button, wherever it is.
        var up = function () { document.removeEventListener("mouseup", up); noteOff("mouse"); };
        document.addEventListener("mouseup", up);
        noteOn(Number(n), "mouse");
        return;
      }
      kb.setPointerCapture(e.pointerId);
      noteOn(Number(n), e.pointerId);
    });
    ["pointerup", "pointercancel"].forEach(function (type) {
      kb.addEventListener(type, function (e) { noteOff(e.pointerId); });
    });
    $("octDown").addEventListener("click", function () { ui.octave = Math.max(0, ui.octave - 1); buildKeyboard(); changed(); });
    $("octUp").addEventListener("click", function () { ui.octave = Math.min(8, ui.octave + 1); buildKeyboard(); changed(); });
    $("velocity").addEventListener("change", function () { ui.velocity = Number($("velocity").value); changed(); });

    wheels.pitch = wheel($("pitchBend"), -1, 1, 0, function (v) { call("Pitch bend failed", "setPitchBendUi", v); });
    wheels.mod = wheel($("modWheel"), 0, 1, null, function (v) { call("Mod wheel failed", "setModWheelUi", v); });
  }

  // A wheel from `min` (bottom) to `max` (top) that follows the pointer while it is held: the
  // pointer is captured on the press, so the drag goes on outside the wheel; a wheel with a
  // `rest` value springs back to it when let go, as a pitch wheel does. Arrow keys move it by
  // a twentieth. Each new value goes to `send`.
  function wheel(node, min, max, rest, send) {
    var thumb = node.querySelector(".wheel-thumb");
    var value = rest === null ? min : rest, held = null;
    function show(v) {
      value = Math.max(min, Math.min(max, v));
      node.setAttribute("aria-valuenow", value.toFixed(2));
      thumb.style.top = ((1 - (value - min) / (max - min)) * 100).toFixed(2) + "%";
    }
    function move(v) {
      var before = value;
      show(Math.round(v * 100) / 100);
      if (value !== before) send(value);
    }
    function fromPointer(e) {
      var r = node.getBoundingClientRect();
      return min + (max - min) * (1 - Math.max(0, Math.min(1, (e.clientY - r.top) / r.height)));
    }
    function release(e) {
      if (held === null || (e && e.pointerId !== held)) return;
      held = null;
      if (rest !== null) move(rest);
    }
    node.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      held = e.pointerId;
      try { node.setPointerCapture(e.pointerId); } catch (err) { /* a pointer gone already */ }
      node.focus();
      move(fromPointer(e));
    });
    node.addEventListener("pointermove", function (e) { if (e.pointerId === held) move(fromPointer(e)); });
    node.addEventListener("pointerup", release);
    node.addEventListener("pointercancel", release);
    node.addEventListener("lostpointercapture", release);
    node.addEventListener("keydown", function (e) {
      var step = (max - min) / 20;
      if (e.key === "ArrowUp" || e.key === "ArrowRight") move(value + step);
      else if (e.key === "ArrowDown" || e.key === "ArrowLeft") move(value - step);
      else return;
      e.preventDefault();
    });
    node.addEventListener("keyup", function () { if (rest !== null && held === null) move(rest); });
    show(value);
    return {
      get value() { return value; },
      get held() { return held !== null; },
      set: function (v) { if (held === null && typeof v === "number" && isFinite(v)) show(v); }
    };
  }

  // --- engine state from the plug-in ---

  var lastHostState = null; // the newest push, shown again once the controls stand
  function onHostState(s) {
    if (!s || typeof s !== "object") return;
    lastHostState = s;
    if (!table) { $("transport").classList.toggle("on", !!s.hostIsPlaying); return; }
    if (typeof s.bpm === "number") $("bpm").textContent = s.bpm.toFixed(1);
    $("voices").textContent = String(s.activeVoices || 0);
    $("transport").classList.toggle("on", !!s.hostIsPlaying);
    [s.playheadA, s.playheadB].forEach(function (p, i) {
      if (!playheads[i]) return;
      var show = typeof p === "number" && p >= 0;
      playheads[i].style.display = show ? "block" : "none";
      if (show) playheads[i].style.left = (p * 100).toFixed(2) + "%";
    });
    var sounding = {};
    (s.activeNotes || []).forEach(function (n) { sounding[n] = true; });
    Object.keys(keyNodes).forEach(function (n) { keyNodes[n].classList.toggle("sounding", !!sounding[n]); });
    if (wheels.mod && typeof s.modWheel === "number") wheels.mod.set(s.modWheel);
    if (s.hostParams && typeof s.hostParams === "object")
      Object.keys(s.hostParams).forEach(function (id) {
        var k = knobsByParam[id];
        if (k && !k.held) k.set(Number(s.hostParams[id]));
      });
  }

  // --- start ---

  buildKeyboard();
  wireKeyboard();
  // The engine's pushes are heard from the start: the first one (the transport of a host
  // already playing) may come before the controls stand.
  bridge.on("hostStateChange", onHostState);

  $("stopAll").addEventListener("click", function () {
    call("Stop all failed", "stopAllSounds").then(function (r) { if (r === true) message.show("All sounds stopped", "ok"); });
  });
  $("snapshot").addEventListener("click", function () { takeSnapshot(true); });
  $("apply").addEventListener("click", function () {
    if (!ui.snapshot) return;
    call("The patch was not applied", "applyPatchPresetObject", ui.snapshot).then(function (r) {
      if (r === true) { message.show("Patch applied", "ok"); takeSnapshot(false); }
    });
  });

  // The plug-in's table and the saved state are asked for at once; the controls stand once both
  // have come and the later modules have registered their hooks; then the saved state and the patch.
  Promise.all([params.ready, state.load(), kit.scriptsRun]).then(function (answers) {
    table = answers[0];
    buildLayer(0);
    buildLayer(1);
    buildSynth();
    if (lastHostState) onHostState(lastHostState);
    return answers[1];
  }).then(function (saved) {
    if (saved) {
      if (typeof saved.octave === "number") ui.octave = Math.max(0, Math.min(8, saved.octave));
      if (typeof saved.velocity === "number") ui.velocity = saved.velocity;
      if (saved.snapshot && typeof saved.snapshot === "object") ui.snapshot = saved.snapshot;
      if (saved.loading && typeof saved.loading === "object") ui.loading = saved.loading;
    }
    $("velocity").value = String(ui.velocity);
    $("apply").disabled = !ui.snapshot;
    buildKeyboard();
    stateLoaded.forEach(function (fn) { fn(saved || {}); });
    state.start();
    return takeSnapshot(false);
  }).catch(function (e) { message.show("The page could not start: " + e, "error"); });

  // For the page's other modules: the state they keep in `ui`, the failing-call helper,
  // the save after a change and a hook run once the saved state has been read back (given
  // the saved object, so a module takes back its own part).
  var stateLoaded = [];
  window.samplerPage = {
    ui: ui, controls: controls, takeSnapshot: takeSnapshot, call: call, changed: changed, message: message,
    onStateLoaded: function (fn) { stateLoaded.push(fn); }
  };
})();
