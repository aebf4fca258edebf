// The three panels of the drum page's kit controls (js/kitdeck.js hands them its helpers):
//   Lane    the selected lane's sound settings, routing, steps and trigger note, with the
//           lane's waveform, trim and playhead;
//   Step    the step last clicked in the grid: its values and its twelve parameter locks;
//   Master  the master chain and the loudness and display settings.
// Knobs of values with a host parameter (pads 1 to 8, the master units) hold a host gesture
// for each drag. The other knobs and the lists are the kit's engine settings: their names,
// ranges, steps and named values come from the plug-in ("getEngineSettingsTable") and fill
// the controls once it answers.
(function () {
  "use strict";

  // Lane keys with a host parameter on pads 1 to 8: the id's suffix.
  var PAD_IDS = { volume: "Gain", pan: "Pan", pitchSemitones: "Pitch", fineCents: "Fine",
                  filterCutoffHz: "FilterCutoff", filterResonance: "FilterReso", driveAmount: "Drive",
                  driveMix: "DriveMix", reverbSend: "ReverbSend", delaySend: "DelaySend", attackMs: "Attack",
                  holdMs: "Hold", decayMs: "Decay" };
  var MASTER_IDS = { globalSwing: "swing", punchAttack: "punchAttack", punchSustain: "punchSustain",
                     punchMix: "punchMix", eqLowDb: "busEqLow", eqMidDb: "busEqMid", eqHighDb: "busEqHigh",
                     lofiBits: "lofiBits", lofiRate: "lofiRate", lofiTone: "lofiTone", lofiMix: "lofiMix",
                     reverbRoomSize: "reverbSize", reverbDamping: "reverbDamp", reverbReturn: "reverbReturn",
                     delayFeedback: "delayFeedback", delayReturn: "delayReturn", masterSatDrive: "satDrive",
                     masterSatMix: "satMix", masterCompAmount: "compGlue", masterCompMix: "compMix",
                     masterVolume: "masterOutput" };
  // The loudness choices, as the Master panel and the Setup drawer both show them.
  var LOUDNESS = window.DezeDrumsLoudness = [["off", "Off"], ["-14", "−14 LUFS"], ["-18", "−18 LUFS"]];
  var NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

  function pct(v) { return Math.round(v * 100) + "%"; }
  function ms(v) { return v >= 1000 ? (v / 1000).toFixed(2) + " s" : Math.round(v) + " ms"; }
  function noteName(n) { return NOTE_NAMES[n % 12] + (Math.floor(n / 12) - 2) + " (" + n + ")"; }
  // How a value of an engine setting reads, by the setting's unit.
  var SHOW = {
    "%": pct,
    "Hz": function (v) { return v.toFixed(2) + " Hz"; },
    "ms": ms,
    "st": function (v) { return (v > 0 ? "+" : "") + v + " st"; },
    "ct": function (v) { return (v > 0 ? "+" : "") + v + " ct"; },
    "note": noteName,
    "x": function (v) { return "\u00d7" + v; },
    "": String,
  };

  window.DezeKitPanels = function (api) {
    var DK = window.DezeKit;
    var $ = function (id) { return document.getElementById(id); };
    var laneKnobs = {}, laneToggles = {}, laneChoices = {}, masterKnobs = {}, masterToggles = {}, masterChoices = {};
    var stepKnobs = {}, lockKnobs = [], lockKeys = [];
    // The lockable step values, in lock index order, once the settings have come.
    var PLOCKS = [];
    var settings = DK.engineSettings(api.native.native);
    settings.catch(function (e) {
      api.native.report("getEngineSettingsTable", e && e.message ? e.message : String(e));
    });
    function redrawAll() { drawLane(); drawStep(); drawMaster(); }
    // A control of an engine setting: `apply(row)` once the plug-in has sent the setting's
    // row of list `list` ("lane", "step", "master").
    function whenSetting(list, key, apply) {
      settings.then(function (t) {
        var row = t.byId[list] && t.byId[list][key];
        if (row) apply(row);
      });
    }
    // A knob of an engine setting: made at once, defined by its row when it comes.
    function settingKnob(parent, list, key, onInput, adjust) {
      var unit = null;
      var k = api.knob(parent, {
        label: "", key: key, min: 0, max: 1, step: 0.01, value: 0,
        display: function (v) { return unit === null ? "" : (SHOW[unit] || String)(v); },
        onInput: onInput,
      });
      whenSetting(list, key, function (row) {
        unit = row.unit || "";
        DK.adoptEngineSetting(k, row);
        if (adjust) adjust(k, row);
        redrawAll();
      });
      return k;
    }
    // A list of an engine setting's named values.
    function settingChoice(parent, list, key, onChange) {
      var select = api.choice(parent, "", [], onChange);
      select.dataset.setting = key;
      whenSetting(list, key, function (row) {
        select.previousSibling.textContent = row.label;
        DK.fillChoices(select, row.choices);
        redrawAll();
      });
      return select;
    }
    var stepActive = null, stepTitle = null;
    var wave = null, waveInfo = null, playhead = -1;

    function padId(key) {
      var lane = api.laneIndex();
      return PAD_IDS[key] && lane >= 0 && lane < 8 ? "pad" + (lane + 1) + PAD_IDS[key] : null;
    }

    // ---- Lane --------------------------------------------------------------------------
    // A lane knob of a value with a host parameter on pads 1 to 8 takes its name, range,
    // default, steps and value text from that parameter (the selected lane's, or pad 1's for
    // a lane past the pads); the others are the lane's engine settings.
    var swingGlobal = null; // the lane swing's value for "follow the global swing", from its row
    function laneKnob(parent, key, adjust) {
      var onInput = function (v) {
        var values = {};
        values[key] = key === "laneSwing" && v < 0 ? swingGlobal : v;
        api.setLaneValues(values);
        if (key === "sampleStart" || key === "sampleEnd") drawWave();
      };
      if (!PAD_IDS[key]) {
        laneKnobs[key] = settingKnob(parent, "lane", key, onInput, adjust);
        return;
      }
      laneKnobs[key] = api.knob(parent, Object.assign(DK.paramPlaceholder({}), { key: key, onInput: onInput },
                                                      api.gestures(function () { return padId(key); })));
    }
    var boundLane = null;
    function bindLaneKnobs() {
      if (boundLane === api.laneIndex()) return;
      boundLane = api.laneIndex();
      Object.keys(PAD_IDS).forEach(function (key) {
        if (laneKnobs[key]) window.drumsParams.adopt(laneKnobs[key], padId(key), padId(key) || "pad1" + PAD_IDS[key]);
      });
    }
    function laneToggle(parent, key, label) {
      laneToggles[key] = api.toggle(parent, label, function (on) {
        var values = {};
        values[key] = on;
        api.setLaneValues(values);
        page().redraw();
      });
    }
    function laneChoice(parent, key) {
      laneChoices[key] = settingChoice(parent, "lane", key, function (v) {
        var values = {};
        values[key] = v;
        api.setLaneValues(values);
      });
    }

    function buildLane(panel) {
      var g = api.group(panel, "Tune");
      laneKnob(g, "pitchSemitones");
      laneKnob(g, "fineCents");
      laneKnob(g, "volume");
      laneKnob(g, "pan");
      g = api.group(panel, "Trim");
      g.classList.add("trim");
      wave = document.createElement("canvas");
      wave.className = "wave";
      wave.width = 220;
      wave.height = 44;
      wave.title = "The lane's sound; the trim is lit";
      g.appendChild(wave);
      laneKnob(g, "sampleStart");
      laneKnob(g, "sampleEnd");
      laneToggle(g, "reverse", "Rev");
      g = api.group(panel, "Envelope");
      laneKnob(g, "attackMs");
      laneKnob(g, "holdMs");
      laneKnob(g, "decayMs");
      g = api.group(panel, "Filter");
      laneToggle(g, "filterEnabled", "On");
      laneChoice(g, "filterMode");
      laneKnob(g, "filterCutoffHz");
      laneKnob(g, "filterResonance");
      g = api.group(panel, "Drive");
      laneChoice(g, "driveMode");
      laneKnob(g, "driveAmount");
      laneKnob(g, "driveMix");
      g = api.group(panel, "Modulation");
      laneChoice(g, "modTarget");
      laneChoice(g, "modShape");
      laneKnob(g, "modRateHz");
      laneKnob(g, "modDepth");
      g = api.group(panel, "Sends");
      laneKnob(g, "reverbSend");
      laneKnob(g, "delaySend");
      g = api.group(panel, "Play");
      laneChoice(g, "outputBus");
      laneToggle(g, "mute", "Mute");
      laneToggle(g, "solo", "Solo");
      laneKnob(g, "stepCount", function (k) { k.spec.pixelsPerStep = 8; });
      // Below 0 the lane follows the global swing: the knob keeps five steps for it, shown
      // as "global", and sends the setting's own value for it.
      laneKnob(g, "laneSwing", function (k, row) {
        swingGlobal = row.min;
        k.spec.min = Math.max(row.min, -5 * row.step);
        var show = k.show;
        k.show = function (v) { show.call(k, v); if (v < 0) k.out.textContent = "global"; };
        k.show(k.value < 0 ? k.spec.min : k.value);
      });
      laneKnob(g, "triggerMidiNote", function (k) { k.spec.pixelsPerStep = 4; });
    }

    function drawLane() {
      var l = api.lane();
      if (!l) return;
      bindLaneKnobs();
      Object.keys(laneKnobs).forEach(function (key) {
        if (typeof l[key] === "number") laneKnobs[key].set(key === "laneSwing" && l[key] < 0 ? laneKnobs[key].spec.min : l[key]);
      });
      Object.keys(laneToggles).forEach(function (key) { laneToggles[key].set(!!l[key]); });
      Object.keys(laneChoices).forEach(function (key) { laneChoices[key].set(l[key]); });
      drawWave();
    }

    function loadWaveform() {
      var lane = api.laneIndex();
      waveInfo = null;
      drawWave();
      // An empty lane answers "ok": false: that is no failure to show, the canvas says it.
      api.native.native("getLaneWaveform", { laneIndex: lane }).then(function (info) {
        if (lane !== api.laneIndex() || !info || typeof info !== "object") return;
        waveInfo = info;
        drawWave();
      }, function () {});
    }

    function drawWave() {
      if (!wave) return;
      var ctx = wave.getContext("2d"), w = wave.width, h = wave.height, l = api.lane();
      ctx.fillStyle = "#0d1310";
      ctx.fillRect(0, 0, w, h);
      var max = waveInfo && Array.isArray(waveInfo.peaksMax) ? waveInfo.peaksMax : [];
      var min = waveInfo && Array.isArray(waveInfo.peaksMin) ? waveInfo.peaksMin : [];
      var start = l ? Number(l.sampleStart) || 0 : 0, end = l ? Number(l.sampleEnd) || 1 : 1;
      ctx.fillStyle = "#ff7a2f22";
      ctx.fillRect(start * w, 0, Math.max(1, (end - start) * w), h);
      if (max.length) {
        ctx.fillStyle = "#8cf5a8";
        for (var x = 0; x < w; ++x) {
          var i = Math.floor(x / w * max.length);
          var top = (0.5 - 0.5 * Math.min(1, Math.abs(max[i]))) * h;
          var bottom = (0.5 + 0.5 * Math.min(1, Math.abs(min[i] || max[i]))) * h;
          ctx.fillRect(x, top, 1, Math.max(1, bottom - top));
        }
      } else {
        ctx.fillStyle = "#5d5f6b";
        ctx.font = "11px sans-serif";
        ctx.fillText("no sound", 8, h / 2 + 4);
      }
      if (playhead >= 0) {
        ctx.fillStyle = "#ffd166";
        ctx.fillRect(Math.round(playhead * (w - 1)), 0, 2, h);
      }
    }

    // ---- Step --------------------------------------------------------------------------
    function buildStep(panel) {
      var g = api.group(panel, "Step");
      stepTitle = document.createElement("div");
      stepTitle.className = "step-title";
      g.appendChild(stepTitle);
      stepActive = api.toggle(g, "On", function (on) { setStep({ active: on }); });
      stepActive.id = "stepActive";
      ["velocity", "ratchet", "probability", "pitchOffset", "nudge"].forEach(function (key) {
        stepKnobs[key] = settingKnob(g, "step", key, function (v) {
          if (OFF_STEP_KEEPS_NONE[key] && !api.stepOf(api.lane(), api.deck.step).a) return refuseOffStep(key);
          var o = {}; o[key] = v; setStep(o);
        });
      });
      whenSetting("step", "ratchet", function () { stepKnobs.ratchet.spec.pixelsPerStep = 16; });
      g = api.group(panel, "Parameter locks");
      g.classList.add("locks");
      var locks = g;
      // One cell per lockable value, in lock index order, before the clear button.
      settings.then(function (t) {
        var rows = Array.isArray(t.lists.locks) ? t.lists.locks : [];
        rows.forEach(function (row, index) {
          var cell = document.createElement("div");
          cell.className = "plock";
          cell.dataset.param = row.id;
          locks.insertBefore(cell, clearLocks);
          lockKnobs[index] = api.knob(cell, {
            label: row.label, key: "lock-" + row.id, min: row.min, max: row.max, step: row.step, value: row["default"],
            onInput: function (v) { setLock(index, true, v); },
          });
          lockKnobs[index].node.dataset.setting = row.id;
          lockKeys[index] = api.button(cell, "lock", "key lockkey", function () {
            setLock(index, cell.dataset.locked !== "true", lockKnobs[index].value);
          });
        });
        PLOCKS = rows;
        drawStep();
      });
      var clearLocks = api.button(g, "Clear lane locks", "key danger small", function () {
        api.call("clearLanePLock", api.laneIndex());
        var l = api.lane();
        if (l && Array.isArray(l.steps)) l.steps.forEach(function (s) { delete s.pLocks; });
        api.drawSteps();
        drawStep();
      });

      var tools = api.group(panel, "Lane pattern");
      api.button(tools, "Every 4th", "key small", function () {
        api.setPattern(function (i) { return i % 4 === 0; });
      }).dataset.tool = "every4";
      api.button(tools, "Every 2nd", "key small", function () {
        api.setPattern(function (i) { return i % 2 === 0; });
      }).dataset.tool = "every2";
      // Bar 1 into bars 2 to 4, values and locks included.
      api.button(tools, "Copy bar 1", "key small", function () {
        var l = api.lane();
        var bar1 = function (i) {
          return l && Array.isArray(l.steps) ? l.steps.find(function (e) { return e.i === i % 16; }) : null;
        };
        api.setPattern(function (i) { var s = bar1(i); return !!(s && s.a); }, true);
      }).dataset.tool = "copyBar";
      api.button(tools, "Clear", "key danger small", function () {
        api.setPattern(function () { return false; });
      }).dataset.tool = "clear";
    }

    // Velocity, probability and nudge belong to a step that plays: a kit or project keeps an off
    // step only for its ratchets, pitch or locks, so an off step keeps none of the three. An edit
    // of one on an off step is refused and says why; its knob goes on showing the engine's value.
    var OFF_STEP_KEEPS_NONE = { velocity: "v", probability: "p", nudge: "n" };
    function refuseOffStep(key) {
      var knob = stepKnobs[key], i = api.deck.step;
      knob.show(api.stepOf(api.lane(), i)[OFF_STEP_KEEPS_NONE[key]]);
      var name = String(knob.spec.label || key).toLowerCase();
      var text = "step " + (i % 16 + 1) + " of bar " + (Math.floor(i / 16) + 1) + " is off, and an off step keeps no " + name +
                 " (switch the step on first)";
      var shown = document.querySelector("#errors .error[data-fn=offStep]");
      if (shown && shown.textContent.indexOf(text) >= 0) return;
      if (shown) shown.remove();
      window.dezeErrors.show("offStep", text, "The " + name + " was not changed");
    }

    function setStep(values) {
      api.setStepValues(api.deck.step, values, true);
      drawStep();
    }

    function setLock(index, locked, value) {
      var s = api.stepOf(api.lane(), api.deck.step), key = PLOCKS[index].id;
      if (locked) {
        s.pLocks = s.pLocks || {};
        s.pLocks[key] = value;
      } else if (s.pLocks) {
        delete s.pLocks[key];
        if (!Object.keys(s.pLocks).length) delete s.pLocks;
      }
      api.call("setStepPLock", { laneIndex: api.laneIndex(), stepIndex: api.deck.step, paramIdx: index,
                                 locked: locked, value: value });
      api.drawSteps();
      drawStep();
    }

    function drawStep() {
      if (!stepTitle) return;
      var i = api.deck.step, l = api.lane(), s = api.stepOf(l, i);
      stepTitle.textContent = "Lane " + (api.laneIndex() + 1) + " · bar " + (Math.floor(i / 16) + 1) + " · step " + (i % 16 + 1);
      stepActive.set(!!s.a);
      stepKnobs.velocity.set(s.v);
      stepKnobs.ratchet.set(s.r);
      stepKnobs.probability.set(s.p);
      stepKnobs.pitchOffset.set(s.o);
      stepKnobs.nudge.set(s.n);
      PLOCKS.forEach(function (row, index) {
        var locked = !!(s.pLocks && typeof s.pLocks[row.id] === "number");
        var cell = lockKnobs[index].node.parentNode;
        cell.dataset.locked = String(locked);
        var laneValue = l && typeof l[row.lane] === "number" ? l[row.lane] : row["default"];
        lockKnobs[index].set(locked ? s.pLocks[row.id] : Math.max(row.min, Math.min(row.max, laneValue)));
      });
    }

    // ---- Master ------------------------------------------------------------------------
    // The effects go through "updateMasterFx", the bus chain through "setMasterBusParams".
    var unit = "updateMasterFx";
    // Each master knob moves a host parameter and takes its definition (kit/params.js).
    function masterKnob(parent, key) {
      var name = unit;
      masterKnobs[key] = api.knob(parent, Object.assign(DK.paramPlaceholder({}), {
        key: key,
        onInput: function (v) { var o = {}; o[key] = v; api.setMasterValues(o, name); },
      }, api.gestures(function () { return MASTER_IDS[key]; })));
      window.drumsParams.adopt(masterKnobs[key], MASTER_IDS[key]);
    }
    function masterToggle(parent, key, label) {
      var name = unit;
      masterToggles[key] = api.toggle(parent, label, function (on) { var o = {}; o[key] = on; api.setMasterValues(o, name); });
    }
    function masterChoice(parent, key, label, names) {
      var name = unit;
      var send = function (v) { var o = {}; o[key] = v; api.setMasterValues(o, name); };
      masterChoices[key] = names ? api.choice(parent, label, names, send) : settingChoice(parent, "master", key, send);
    }

    function buildMaster(panel) {
      var g = api.group(panel, "Reverb");
      masterChoice(g, "reverbMode", "Space", []);
      window.drumsParams.ready.then(function (t) {
        var setting = t.settings.reverbMode;
        if (setting) DK.fillChoices(masterChoices.reverbMode, setting.choices);
        drawMaster();
      });
      masterKnob(g, "reverbRoomSize");
      masterKnob(g, "reverbDamping");
      masterKnob(g, "reverbReturn");
      g = api.group(panel, "Delay");
      masterChoice(g, "delayDivision");
      masterKnob(g, "delayFeedback");
      masterKnob(g, "delayReturn");
      unit = "setMasterBusParams";
      g = api.group(panel, "Punch");
      masterKnob(g, "punchAttack");
      masterKnob(g, "punchSustain");
      masterKnob(g, "punchMix");
      g = api.group(panel, "Bus EQ");
      masterKnob(g, "eqLowDb");
      masterKnob(g, "eqMidDb");
      masterKnob(g, "eqHighDb");
      masterToggle(g, "eqMonoSub", "Mono sub");
      unit = "updateMasterFx";
      g = api.group(panel, "Lo-fi");
      masterToggle(g, "lofiEnabled", "On");
      masterKnob(g, "lofiBits");
      masterKnob(g, "lofiRate");
      masterKnob(g, "lofiTone");
      masterKnob(g, "lofiMix");
      unit = "setMasterBusParams";
      g = api.group(panel, "Saturator");
      masterChoice(g, "masterSatMode");
      masterKnob(g, "masterSatDrive");
      masterKnob(g, "masterSatMix");
      g = api.group(panel, "Glue");
      masterKnob(g, "masterCompAmount");
      masterKnob(g, "masterCompMix");
      g = api.group(panel, "Output");
      masterKnob(g, "masterVolume");
      // Loudness and display delay are the plug-in's settings (the Setup drawer shows the
      // same ones): read from and written to them, never kept apart by the page.
      var lufts = document.createElement("label");
      lufts.className = "choice";
      lufts.innerHTML = "<span>Loudness</span>";
      var luftsSelect = document.createElement("select");
      luftsSelect.id = "masterLoudness";
      LOUDNESS.forEach(function (l) {
        var o = document.createElement("option");
        o.value = l[0];
        o.textContent = l[1];
        luftsSelect.appendChild(o);
      });
      luftsSelect.addEventListener("change", function () { settingsApi().apply({ luftsMode: luftsSelect.value }); });
      lufts.appendChild(luftsSelect);
      g.appendChild(lufts);
      masterChoices.luftsMode = { set: function () {
        var s = settingsApi().settings();
        if (s && typeof s.luftsMode === "string" && document.activeElement !== luftsSelect && luftsSelect.value !== s.luftsMode)
          luftsSelect.value = s.luftsMode;
      } };
      masterKnobs.visualLatencyMs = api.knob(g, {
        label: "Display", key: "visualLatencyMs", min: 0, max: 250, step: 1, value: 95, display: ms,
        onInput: function (v) { settingsApi().apply({ visualLatencyMs: v }); },
      });
    }

    function settingsApi() {
      return window.dezeKits || { settings: function () { return null; }, apply: function () { return Promise.resolve(); } };
    }

    function drawMaster() {
      var k = api.kit();
      Object.keys(masterKnobs).forEach(function (key) {
        if (key === "visualLatencyMs") {
          var s = settingsApi().settings();
          if (s) masterKnobs[key].set(Number(s.visualLatencyMs));
        }
        else if (k && typeof k[key] === "number") masterKnobs[key].set(k[key]);
      });
      Object.keys(masterToggles).forEach(function (key) { if (k) masterToggles[key].set(!!k[key]); });
      Object.keys(masterChoices).forEach(function (key) { masterChoices[key].set(k ? k[key] : undefined); });
    }

    // ---- host moves --------------------------------------------------------------------
    function hostMoved(values) {
      var k = api.kit();
      Object.keys(values).forEach(function (id) {
        var v = Number(values[id]);
        if (!isFinite(v)) return;
        var masterKey = Object.keys(MASTER_IDS).find(function (key) { return MASTER_IDS[key] === id; });
        if (masterKey) {
          if (k) k[masterKey] = v;
          if (masterKnobs[masterKey]) masterKnobs[masterKey].set(v);
          return;
        }
        var m = /^pad([1-8])(\w+)$/.exec(id);
        var laneKey = m && Object.keys(PAD_IDS).find(function (key) { return PAD_IDS[key] === m[2]; });
        if (!laneKey || !k || !Array.isArray(k.lanes)) return;
        var l = k.lanes.find(function (e) { return e.index === Number(m[1]) - 1; });
        if (l) l[laneKey] = v;
        if (Number(m[1]) - 1 === api.laneIndex() && laneKnobs[laneKey]) laneKnobs[laneKey].set(v);
      });
    }

    function page() { return window.dezePage; }

    buildLane($("panelLane"));
    bindLaneKnobs();
    buildStep($("panelStep"));
    buildMaster($("panelMaster"));

    return {
      draw: function () { drawLane(); drawStep(); drawMaster(); },
      drawStep: drawStep,
      loadWaveform: loadWaveform,
      hostMoved: hostMoved,
      drawPlayhead: function (p) {
        var next = typeof p === "number" ? p : -1;
        if (next === playhead) return;
        playhead = next;
        drawWave();
      },
    };
  };
})();
