// The drum page: the twelve lanes as pads (eight at a time), their sounds from the kit
// snapshot, their trigger activity, the tempo and the playing step from the plug-in's
// "hostStateChange" pushes. The page's own view (bank, selected lane) is saved with the
// plug-in after every change and read back when the page opens.
(function () {
  "use strict";
  var native = window.dezeNative;
  var LANES = 12, PER_BANK = 8, STEPS_PER_BAR = 16, BARS = 4;
  var ROLE_NAMES = ["Kick", "Snare", "Clap", "Closed hat", "Open hat", "Perc", "Tom", "Rim",
                    "Crash", "Ride", "Shaker", "FX"];

  var view = { bank: 0, selectedLane: 0 };
  var kit = null;          // the last kit snapshot
  var push = null;         // the last "hostStateChange" payload
  var triggers = [];       // the lanes' trigger counters as last seen
  var flashTimers = [];

  var $ = function (id) { return document.getElementById(id); };
  var setText = window.DezeKit.setText, setData = window.DezeKit.setData;

  // ---- building the panel --------------------------------------------------------------
  function buildBars() {
    var bars = $("bars");
    for (var b = 0; b < BARS; ++b) {
      var bar = document.createElement("div");
      bar.className = "bar";
      bar.dataset.bar = b;
      for (var s = 0; s < STEPS_PER_BAR; ++s) {
        var cell = document.createElement("div");
        cell.className = "step";
        cell.dataset.step = b * STEPS_PER_BAR + s;
        bar.appendChild(cell);
      }
      bars.appendChild(bar);
    }
  }

  function buildPads() {
    var pads = $("pads");
    for (var i = 0; i < PER_BANK; ++i) {
      var pad = document.createElement("div");
      pad.className = "pad";
      pad.innerHTML = '<span class="pad-led"></span>' +
        '<div class="pad-head"><span class="pad-no"></span><span class="pad-role"></span></div>' +
        '<div class="pad-name"><span class="pad-title"></span><span class="slotState"></span></div>' +
        '<div class="pad-foot"><span class="pad-note"></span><span class="pad-count"></span></div>';
      window.DezeKit.onPress(pad, onPadPress);
      pads.appendChild(pad);
    }
  }

  function laneOf(index) {
    return kit && Array.isArray(kit.lanes) ? kit.lanes.find(function (l) { return l.index === index; }) : null;
  }

  function noteName(note) {
    if (typeof note !== "number" || note < 0)
      return "—";
    var names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
    return names[note % 12] + (Math.floor(note / 12) - 2);
  }

  function laneTitle(lane) {
    return lane && lane.isLoaded && lane.title ? lane.title : "Empty";
  }

  // ---- drawing -------------------------------------------------------------------------
  function drawPads() {
    var pads = $("pads").children;
    for (var i = 0; i < PER_BANK; ++i) {
      var pad = pads[i];
      var index = view.bank * PER_BANK + i;
      var visible = index < LANES;
      var visibility = visible ? "visible" : "hidden";
      if (pad.style.visibility !== visibility) pad.style.visibility = visibility;
      setData(pad, "lane", visible ? index : "");
      if (!visible)
        continue;
      var lane = laneOf(index);
      setData(pad, "loaded", lane && lane.isLoaded ? "true" : "false");
      setData(pad, "selected", index === view.selectedLane ? "true" : "false");
      setData(pad, "triggers", triggers[index] || 0);
      setText(pad.querySelector(".pad-no"), index + 1);
      setText(pad.querySelector(".pad-role"), lane && lane.role ? lane.role : ROLE_NAMES[index]);
      setText(pad.querySelector(".pad-title"), laneTitle(lane));
      // A title that gives way to the pad's state reads whole in its tooltip.
      window.DezeKit.setAttr(pad.querySelector(".pad-title"), "title", laneTitle(lane));
      setText(pad.querySelector(".pad-note"), noteName(lane ? lane.triggerMidiNote : -1));
      setText(pad.querySelector(".pad-count"), (triggers[index] || 0) + " hits");
    }
    document.querySelectorAll(".bank").forEach(function (b) {
      window.DezeKit.setAttr(b, "aria-selected", Number(b.dataset.bank) === view.bank);
    });
    // The pads show other lanes after a bank switch: their loading or failed marks follow.
    if (markedBank !== view.bank && window.DezeKit.reloads) {
      markedBank = view.bank;
      window.DezeKit.reloads.mark();
    }
  }
  var markedBank = -1;

  function drawInspector() {
    var index = view.selectedLane, lane = laneOf(index);
    setText($("inspNumber"), index + 1);
    setText($("inspTitle"), laneTitle(lane));
    var meta = [lane && lane.role ? lane.role : ROLE_NAMES[index], "note " + noteName(lane ? lane.triggerMidiNote : -1)];
    if (lane && lane.isLoaded && lane.durationSec > 0)
      meta.push(Number(lane.durationSec).toFixed(2) + " s");
    if (lane && lane.mute)
      meta.push("muted");
    if (lane && lane.solo)
      meta.push("solo");
    setText($("inspMeta"), meta.join(" · "));
    setText($("inspHits"), triggers[index] || 0);
  }

  function drawSteps() {
    var lane = laneOf(view.selectedLane);
    var active = {};
    if (lane && Array.isArray(lane.steps))
      lane.steps.forEach(function (s) { if (s.a) active[s.i] = true; });
    var bars = kit ? Math.max(1, Math.min(BARS, kit.patternBars | 0)) : 1;
    var engine = window.dezeKitDeck ? window.dezeKitDeck.shown() : push || {};
    if (engine.patternBars)
      bars = Math.max(1, Math.min(BARS, engine.patternBars | 0));
    var playing = push ? push.currentStep : -1;
    document.querySelectorAll("#bars .bar").forEach(function (bar) {
      setData(bar, "used", Number(bar.dataset.bar) < bars);
    });
    document.querySelectorAll("#bars .step").forEach(function (cell) {
      var i = Number(cell.dataset.step);
      setData(cell, "active", active[i] ? "true" : "false");
      setData(cell, "playing", i === playing ? "true" : "false");
    });
  }

  function drawTransport() {
    if (!push)
      return;
    setText($("tempo"), Number(push.bpm).toFixed(1));
    var step = push.currentStep;
    setText($("stepReadout"), step >= 0
      ? (Math.floor(step / STEPS_PER_BAR) + 1) + " · " + String(step % STEPS_PER_BAR + 1).padStart(2, "0")
      : "-- · --");
    setData($("seqState"), "on", !!push.seqPlaying);
    setText($("seqState"), push.seqPlaying ? "PLAY" : "STOP");
    setData($("hostState"), "on", !!push.hostIsPlaying);
    setText($("hostState"), push.hostIsPlaying ? "PLAY" : "STOP");
  }

  var drawListeners = [];   // the kit controls' own drawing (js/kitdeck.js)

  function drawAll() {
    // The kit's name is the one the person saved or loaded it under (the page keeps it).
    setText($("kitName"), kitName() || "—");
    drawPads();
    drawInspector();
    drawSteps();
    drawTransport();
    drawListeners.forEach(function (fn) { fn(); });
  }

  function flash(index) {
    var pads = $("pads").children;
    var slot = index - view.bank * PER_BANK;
    if (slot < 0 || slot >= PER_BANK)
      return;
    var pad = pads[slot];
    pad.classList.add("hit");
    clearTimeout(flashTimers[index]);
    flashTimers[index] = setTimeout(function () { pad.classList.remove("hit"); }, 110);
  }

  // ---- the plug-in ---------------------------------------------------------------------
  // `stillWanted`, when given, says at the reply whether the snapshot may be shown: an edit made
  // while it was on its way would be undone by it.
  function refreshKit(stillWanted) {
    return native.call("getEngineKitSnapshot").then(function (snapshot) {
      if (stillWanted && !stillWanted())
        return false;
      var valid = !!snapshot && typeof snapshot === "object" && Array.isArray(snapshot.lanes);
      if (valid)
        kit = snapshot;
      drawAll();
      return valid;
    });
  }

  function onPush(payload) {
    if (!payload || typeof payload !== "object")
      return;
    var counts = Array.isArray(payload.laneTriggers) ? payload.laneTriggers : [];
    var needKit = false;
    for (var i = 0; i < LANES && i < counts.length; ++i) {
      var count = Number(counts[i]) || 0;
      if (push && count !== triggers[i]) {
        flash(i);
        // A lane heard that the panel shows empty was loaded meanwhile (a restore's reload).
        var lane = laneOf(i);
        if (!lane || !lane.isLoaded)
          needKit = true;
      }
      triggers[i] = count;
    }
    push = payload;
    drawPads();
    drawInspector();
    drawSteps();
    drawTransport();
    if (needKit)
      refreshKit().catch(function () {});
  }

  // The page's view, kept in the plug-in (saved with the host's project, read back by a new
  // window) through the kit's instance-state helper.
  var viewState = window.DezeKit.instanceState({
    native: native.native,
    // Modules of the page keep their own sections of the saved state beside the view
    // (window.dezePageSections; the kit controls register theirs through savedPart).
    text: function () {
      var state = { view: view }, sections = window.dezePageSections || {};
      Object.keys(sections).forEach(function (k) { state[k] = sections[k].save(); });
      return JSON.stringify(state);
    },
    onRefused: function (reply) {
      window.dezeErrors.show("savePluginInstanceState", reply && reply.error ? reply.error : "");
    },
  });

  function readView(saved) {
    var sections = window.dezePageSections || {};
    Object.keys(sections).forEach(function (k) {
      try { sections[k].restore(saved && saved[k]); } catch (e) { console.error(e); }
    });
    var v = saved && saved.view;
    if (!v || typeof v !== "object")
      return;
    var lane = Number(v.selectedLane);
    if (Number.isInteger(lane) && lane >= 0 && lane < LANES)
      view.selectedLane = lane;
    var bank = Number(v.bank);
    if (bank === 0 || bank === 1)
      view.bank = bank;
  }

  function setView(change) {
    var before = JSON.stringify(view);
    Object.assign(view, change);
    if (JSON.stringify(view) === before)
      return;
    drawAll();
    // A view change is one click, not a drag: it goes to the plug-in at once, so a window
    // closed right after it still reopens on it.
    viewState.flush();
  }

  // A pad is selected when it is pressed, before its click ends: an edit that follows always
  // acts on the lane the panel shows.
  function onPadPress(e) {
    if (e.button !== 0)
      return;
    var lane = Number(e.currentTarget.dataset.lane);
    if (e.currentTarget.dataset.lane !== "" && Number.isInteger(lane))
      setView({ selectedLane: lane });
  }

  function kitName() {
    return window.dezeKits && window.dezeKits.kitName ? window.dezeKits.kitName() : "";
  }

  function start() {
    buildBars();
    buildPads();
    document.querySelectorAll(".bank").forEach(function (b) {
      b.addEventListener("click", function () { setView({ bank: Number(b.dataset.bank) }); });
    });
    drawAll();
    native.on("hostStateChange", onPush);

    var status = $("nativeStatus");
    native.onLost(function () {
      status.dataset.native = "failed";
      status.textContent = "not connected";
      $("lost").hidden = false;
    });
    // Shown once the later modules (the kit deck) have registered their parts of the state.
    Promise.all([viewState.load(), window.DezeKit.scriptsRun])
      .then(function (answers) { readView(answers[0]); drawAll(); return refreshKit(); })
      .then(function (haveKit) {
        viewState.start();
        status.dataset.native = haveKit ? "ok" : "failed";
        status.textContent = haveKit ? "connected" : "no kit from the plug-in";
      }, function () {
        status.dataset.native = "failed";
        status.textContent = "not connected";
      });
    // A saved lane that has come back (after "Try again") holds its sound now: the plug-in's
    // reload lands it with no push of its own (pushes follow play, steps and lane triggers),
    // so the page reads the kit again, or the lane kept its saved record's picture (no length).
    document.addEventListener("dezekit-reloads", function (e) {
      if (e.detail.back.length)
        refreshKit().catch(function () {});
    });
    // Sounds may change while the window is hidden (a restore, another window): read the
    // kit again whenever the page shows.
    document.addEventListener("visibilitychange", function () {
      if (!document.hidden)
        refreshKit().catch(function () {});
    });
  }

  window.dezePage = {
    state: function () {
      return { view: Object.assign({}, view), kit: kit, push: push, triggers: triggers.slice() };
    },
    flushSave: function () { return viewState.flush(); },
    // For the kit controls: the selected lane, redraws, a fresh kit, and their own part of
    // the saved state (set(saved) runs when the page opens, get() at every save).
    selectLane: function (lane) { setView({ selectedLane: lane }); },
    redraw: drawAll,
    refreshKit: refreshKit,
    onDraw: function (fn) { drawListeners.push(fn); },
    savedPart: function (name, get, set) {
      window.dezePageSections = window.dezePageSections || {};
      window.dezePageSections[name] = { save: get, restore: set };
    },
    saveSoon: function () { viewState.schedule(); },
  };

  start();
})();
