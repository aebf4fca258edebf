// The kit controls of the drum page: pads that fire their lanes, the step grid of the
// selected lane (a click switches a step and opens it in the Step panel), the transport
// strip (play, tempo, host sync, pattern bars, swing, MIDI learn, chromatic lane, clear and
// stop), and the Lane, Step and Master panels built by js/kitpanels.js. Every edit goes to
// the plug-in at once and into the page's copy of the kit, so the panel shows it without
// waiting for a new snapshot; the chosen panel and step are saved with the page's state.
(function () {
  "use strict";
  var native = window.dezeNative, page = window.dezePage, DK = window.DezeKit;
  var STEP_DEFAULT = { a: false, v: 0.85, r: 1, p: 1, o: 0, n: 0 };

  var deck = { tab: "lane", step: 0, bar: 0 };
  var push = null;
  // What the page shows of the engine is its pushes ("hostStateChange"), which come whenever
  // the engine's values change, stopped or playing. A value just set on the page is shown
  // until the engine has answered the edit and pushed what it holds; when no push follows
  // (the engine kept its value), the last push shows again.
  var PUSHED = ["patternBars", "syncToHost"];
  var pending = {}, pendingNo = 0, answeredNo = 0, settleTimer = 0;
  function shown() { return Object.assign({}, push || {}, pending); }
  var $ = function (id) { return document.getElementById(id); };
  var setText = DK.setText, setData = DK.setData;

  // ---- the page's copy of the kit ------------------------------------------------------
  function kit() { return page.state().kit; }
  function lane() {
    var k = kit(), index = page.state().view.selectedLane;
    return k && Array.isArray(k.lanes) ? k.lanes.find(function (l) { return l.index === index; }) || null : null;
  }
  function laneIndex() { return page.state().view.selectedLane; }

  // The step entry of a lane, made (with the defaults) when the kit did not list it.
  function stepOf(l, i) {
    if (!l) return Object.assign({ i: i }, STEP_DEFAULT);
    if (!Array.isArray(l.steps)) l.steps = [];
    var s = l.steps.find(function (e) { return e.i === i; });
    if (!s) {
      s = Object.assign({ i: i }, STEP_DEFAULT);
      l.steps.push(s);
    }
    return s;
  }

  function save() { page.saveSoon(); }

  // ---- calls ---------------------------------------------------------------------------
  // Edits answer true; anything else (a failure reply) is already shown by the page.
  function call() { return native.call.apply(null, arguments).catch(function () { return null; }); }

  function setLaneValues(values) {
    var l = lane();
    if (l) Object.assign(l, values);
    return call("updateLaneParams", Object.assign({ laneIndex: laneIndex() }, values));
  }
  // `name`: the function for the values' unit ("updateMasterFx" for the effects,
  // "setMasterBusParams" for the bus chain); the three share one body in the plug-in.
  function setMasterValues(values, name) {
    var k = kit();
    if (k) Object.assign(k, values);
    var sent = call(name || "updateMasterParams", values);
    var pushed = Object.keys(values).filter(function (key) { return PUSHED.indexOf(key) >= 0; });
    if (pushed.length) {
      pushed.forEach(function (key) { pending[key] = values[key]; });
      awaitEngine(sent);
    }
    return sent;
  }
  function awaitEngine(sent) {
    var mine = ++pendingNo;
    sent.then(function () {
      if (mine !== pendingNo) return;
      answeredNo = mine;
      clearTimeout(settleTimer);
      settleTimer = setTimeout(function () {
        if (answeredNo !== pendingNo || !Object.keys(pending).length) return;
        pending = {};
        page.redraw();
      }, 400);
    });
  }
  // Step edits: once every edit on its way has been answered, the kit is read again from the
  // engine, so the grid and the Step panel show what it holds.
  // A read that an edit sent after it overtakes is dropped (keys pressed in a row would
  // otherwise snap the knob back to the engine's value of an earlier press).
  var stepEditsOut = 0, stepEditsSent = 0;
  function settleKit(sent) {
    ++stepEditsOut;
    ++stepEditsSent;
    var answered = function () {
      if (--stepEditsOut !== 0) return;
      var asked = stepEditsSent;
      page.refreshKit(function () { return stepEditsSent === asked; }).catch(function () {});
    };
    sent.then(answered, answered);
    return sent;
  }
  var STEP_KEYS = { active: "a", velocity: "v", ratchet: "r", probability: "p", pitchOffset: "o", nudge: "n" };
  // The grid sends the one-object form, the Step panel the positional one.
  function setStepValues(stepIndex, values, positional) {
    var entry = stepOf(lane(), stepIndex);
    Object.keys(values).forEach(function (key) { if (STEP_KEYS[key]) entry[STEP_KEYS[key]] = values[key]; });
    drawSteps();
    if (positional) return settleKit(call("setStepData", laneIndex(), stepIndex, values));
    return settleKit(call("updateLaneStep", Object.assign({ laneIndex: laneIndex(), stepIndex: stepIndex }, values)));
  }

  // A whole pattern for the selected lane: `active(i, step)` for each of the 64 steps; steps
  // kept keep their values and locks.
  function setPattern(active, bulk) {
    var l = lane(), index = laneIndex(), steps = [];
    for (var i = 0; i < 64; ++i) {
      var s = l && Array.isArray(l.steps) ? l.steps.find(function (e) { return e.i === i; }) : null;
      if (!active(i, s)) continue;
      var entry = { active: true };
      if (s) {
        entry = { active: true, velocity: s.v, ratchet: s.r, probability: s.p, pitchOffset: s.o, nudge: s.n };
        if (s.pLocks) entry.pLocks = s.pLocks;
      }
      steps[i] = entry;
    }
    for (var k = 0; k < steps.length; ++k) if (!steps[k]) steps[k] = 0;
    var sent = bulk ? call("setLaneStepsBulk", { laneIndex: index, steps: steps }) : call("setLanePattern", index, steps);
    return sent.then(function () { return page.refreshKit(); });
  }

  // A knob drag on a value with a host parameter is one host gesture.
  function gestures(paramIdOf) {
    var open = null;
    return {
      onGestureStart: function () {
        open = paramIdOf();
        if (open) call("beginParamGesture", open);
      },
      onGestureEnd: function () {
        if (open) call("endParamGesture", open);
        open = null;
      },
    };
  }

  // ---- small controls ------------------------------------------------------------------
  function button(parent, text, className, onClick) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = className || "key";
    b.textContent = text;
    b.addEventListener("click", onClick);
    parent.appendChild(b);
    return b;
  }

  function toggle(parent, text, onChange) {
    var b = button(parent, text, "key toggle", function () {
      var on = b.dataset.on !== "true";
      b.dataset.on = String(on);
      onChange(on);
    });
    b.dataset.on = "false";
    b.set = function (on) { b.dataset.on = String(!!on); };
    return b;
  }

  function choice(parent, label, names, onChange) {
    var wrap = document.createElement("label");
    wrap.className = "choice";
    var name = document.createElement("span");
    name.textContent = label;
    var select = document.createElement("select");
    names.forEach(function (n, i) {
      var o = document.createElement("option");
      o.value = String(i);
      o.textContent = n;
      select.appendChild(o);
    });
    select.addEventListener("change", function () { onChange(Number(select.value)); });
    wrap.appendChild(name);
    wrap.appendChild(select);
    parent.appendChild(wrap);
    select.set = function (v) { if (typeof v === "number" && document.activeElement !== select) select.value = String(v); };
    return select;
  }

  function knob(parent, spec) {
    // Whole-step values (ratchet, note, step count) stay whole with Shift too.
    var fine = spec.step >= 1 ? spec.step : spec.step / 10;
    var k = new DK.Knob(parent, Object.assign({ fineStep: fine, defaultValue: spec.value }, spec));
    if (spec.display) {
      var show = k.show;
      k.show = function (v) { show.call(k, v); k.out.textContent = spec.display(v); };
      k.show(k.value);
    }
    return k;
  }

  function group(parent, title) {
    var g = document.createElement("div");
    g.className = "kgroup";
    var h = document.createElement("div");
    h.className = "kgroup-title";
    h.textContent = title;
    var body = document.createElement("div");
    body.className = "knobs";
    g.appendChild(h);
    g.appendChild(body);
    parent.appendChild(g);
    return body;
  }

  // ---- pads and steps ------------------------------------------------------------------
  function wirePads() {
    document.querySelectorAll("#pads .pad").forEach(function (pad) {
      DK.onPress(pad, function (e) {
        if (e.button !== 0) return;
        var index = Number(pad.dataset.lane);
        if (!Number.isInteger(index)) return;
        call("triggerLane", { laneIndex: index, velocity: e.shiftKey ? 0.5 : 0.9 });
      });
    });
  }

  function wireSteps() {
    $("bars").addEventListener("click", function (e) {
      var cell = e.target.closest(".step");
      if (!cell) return;
      var i = Number(cell.dataset.step);
      var s = stepOf(lane(), i);
      deck.step = i;
      save();
      setStepValues(i, { active: !s.a }).then(function () { panels.drawStep(); });
      panels.drawStep();
    });
  }

  function drawSteps() {
    var l = lane();
    document.querySelectorAll("#bars .step").forEach(function (cell) {
      var i = Number(cell.dataset.step);
      var s = l && Array.isArray(l.steps) ? l.steps.find(function (e) { return e.i === i; }) : null;
      setData(cell, "active", s && s.a ? "true" : "false");
      var vel = String(s ? s.v : STEP_DEFAULT.v);
      if (cell.style.getPropertyValue("--vel") !== vel) cell.style.setProperty("--vel", vel);
      setData(cell, "ratchet", s ? s.r : 1);
      setData(cell, "locked", !!(s && s.pLocks && Object.keys(s.pLocks).length));
      setData(cell, "edit", i === deck.step);
    });
  }

  // ---- transport strip -----------------------------------------------------------------
  var strip = {};
  function buildStrip() {
    var bar = $("transportStrip");
    strip.play = button(bar, "▶ Play", "key play", function () {
      var playing = !!(push && push.seqPlaying);
      call("setSequencerPlaying", !playing).then(function (running) {
        if (typeof running === "boolean") strip.play.dataset.on = String(running);
      });
    });
    strip.play.id = "seqPlay";
    var tempoBox = document.createElement("div");
    tempoBox.className = "knobs";
    bar.appendChild(tempoBox);
    strip.tempo = knob(tempoBox, { label: "Tempo", key: "bpm", min: 40, max: 260, step: 1, fineStep: 0.1, value: 120,
                                   onInput: function (v) {
                                     // Said once per time host sync is on, not at every step of a drag.
                                     if (push && push.syncToHost && !strip.toldHostLeads) {
                                       strip.toldHostLeads = true;
                                       window.dezeErrors.show("bpm", "switch Host sync off to set the tempo here",
                                                              "Host sync is on: the tempo follows the host");
                                     }
                                     setMasterValues({ bpm: v });
                                   } });
    strip.swing = knob(tempoBox, Object.assign(DK.paramPlaceholder({ key: "globalSwing",
                                                 onInput: function (v) { setMasterValues({ globalSwing: v }); } }),
                                               gestures(function () { return "swing"; })));
    window.drumsParams.adopt(strip.swing, "swing");
    strip.sync = toggle(bar, "Host sync", function (on) { setMasterValues({ syncToHost: on }); });
    var bars = document.createElement("div");
    bars.className = "segments";
    bars.title = "Pattern bars";
    strip.bars = [1, 2, 3, 4].map(function (n) {
      return button(bars, n + (n === 1 ? " bar" : ""), "key seg", function () { setMasterValues({ patternBars: n }); page.redraw(); });
    });
    bar.appendChild(bars);
    var gap = document.createElement("span");
    gap.className = "strip-gap";
    bar.appendChild(gap);
    strip.learn = button(bar, "MIDI learn", "key toggle", function () {
      var armed = push && push.midiLearnLane === laneIndex();
      call("startMidiLearn", armed ? -1 : laneIndex()).then(function (lane) {
        if (typeof lane === "number" && push) push.midiLearnLane = lane;
        drawStrip();
      });
    });
    strip.chromatic = button(bar, "Chromatic", "key toggle", function () {
      var on = push && push.chromaticLane === laneIndex();
      call("setChromaticLane", on ? -1 : laneIndex()).then(function (lane) {
        if (typeof lane === "number" && push) push.chromaticLane = lane;
        drawStrip();
      });
    });
    strip.clearLane = confirmButton(bar, "Clear lane", function (lane) {
      return call("clearLane", lane).then(function () { return page.refreshKit(); });
    }, true);
    strip.clearSteps = confirmButton(bar, "Clear steps", function () {
      return call("clearAllSteps").then(function () { return page.refreshKit(); });
    });
    strip.stop = button(bar, "■ Stop all", "key stop", function () { call("stopAllSounds"); });
  }

  // A destructive key asks once more: the first click arms it for three seconds, for the lane
  // selected then (its text names that lane when `lanePart` is given). A lane selected
  // meanwhile disarms it, so a second click never acts on a lane the panel no longer shows.
  var confirmKeys = [];
  function confirmButton(parent, text, action, lanePart) {
    var timer = 0, armedFor = -1;
    function disarm() {
      clearTimeout(timer);
      armedFor = -1;
      setData(b, "armed", "false");
      setText(b, text);
    }
    var b = button(parent, text, "key danger", function () {
      if (b.dataset.armed !== "true" || (lanePart && armedFor !== laneIndex())) {
        clearTimeout(timer);
        armedFor = laneIndex();
        setData(b, "armed", "true");
        setText(b, lanePart ? "Clear lane " + (armedFor + 1) + "?" : "Sure?");
        timer = setTimeout(disarm, 3000);
        return;
      }
      var lane = armedFor;
      disarm();
      action(lane);
    });
    b.disarm = disarm;
    b.lanePart = !!lanePart;
    b.armedFor = function () { return armedFor; };
    confirmKeys.push(b);
    return b;
  }

  function drawStrip() {
    var k = kit(), engine = shown();
    var playing = !!(push && push.seqPlaying);
    setData(strip.play, "on", playing);
    setText(strip.play, playing ? "■ Stop" : "▶ Play");
    if (push) strip.tempo.set(Number(push.bpm));
    if (typeof engine.syncToHost === "boolean") strip.sync.set(engine.syncToHost);
    // With host sync on, the host's tempo leads: the knob says so instead of snapping back
    // without a word.
    var hostLeads = !!engine.syncToHost;
    if (!hostLeads) strip.toldHostLeads = false;
    setData(strip.tempo.node, "host", hostLeads);
    setText(strip.tempo.node.querySelector(".name"), hostLeads ? "Host" : "Tempo");
    DK.setAttr(strip.tempo.dial, "title", hostLeads ? "Host sync is on: the tempo follows the host. Switch Host sync off to set it here."
                                                   : "Tempo of the pattern when the host does not lead");
    if (k && typeof k.globalSwing === "number") strip.swing.set(k.globalSwing);
    var bars = engine.patternBars ? engine.patternBars : k ? k.patternBars : 1;
    strip.bars.forEach(function (b, i) { setData(b, "on", i + 1 === bars); });
    var learning = !!push && push.midiLearnLane === laneIndex() && laneIndex() >= 0;
    setData(strip.learn, "on", learning);
    setText(strip.learn, learning ? "Learning…" : "MIDI learn");
    setData(strip.chromatic, "on", !!push && push.chromaticLane === laneIndex());
    confirmKeys.forEach(function (b) {
      if (b.lanePart && b.dataset.armed === "true" && b.armedFor() !== laneIndex()) b.disarm();
    });
  }

  // ---- tabs ----------------------------------------------------------------------------
  function buildTabs() {
    document.querySelectorAll("#kitTabs .ktab").forEach(function (t) {
      t.addEventListener("click", function () {
        deck.tab = t.dataset.tab;
        drawTabs();
        save();
      });
    });
  }
  function drawTabs() {
    document.querySelectorAll("#kitTabs .ktab").forEach(function (t) {
      DK.setAttr(t, "aria-selected", t.dataset.tab === deck.tab);
    });
    document.querySelectorAll(".kpanel").forEach(function (p) {
      var hidden = p.dataset.tab !== deck.tab;
      if (p.hidden !== hidden) p.hidden = hidden;
    });
  }

  // ---- pushes and drawing --------------------------------------------------------------
  var lastLane = -2, lastSound = null;
  function drawAll() {
    var l = lane(), sound = l && l.isLoaded ? String(l.soundId) + "|" + String(l.title) : "";
    if (laneIndex() !== lastLane) {
      lastLane = laneIndex();
      // The selected lane is the one whose playhead the pushes report.
      call("setInspectedFxLane", lastLane);
    }
    if (lastLane + "|" + sound !== lastSound) {
      lastSound = lastLane + "|" + sound;
      panels.loadWaveform();
    }
    drawTabs();
    drawStrip();
    drawSteps();
    panels.draw();
  }

  // Trigger notes change on the audio thread too (MIDI learn takes the next note-on): the
  // pushes carry every lane's note.
  function syncTriggerNotes(notes) {
    var k = kit();
    if (!Array.isArray(notes) || !k || !Array.isArray(k.lanes)) return;
    var changed = false;
    k.lanes.forEach(function (l) {
      var note = notes[l.index];
      if (typeof note === "number" && note !== l.triggerMidiNote) {
        l.triggerMidiNote = note;
        changed = true;
      }
    });
    if (changed) page.redraw();
  }

  function onPush(payload) {
    if (!payload || typeof payload !== "object") return;
    push = payload;
    // A push after the engine answered the last edit holds the engine's value.
    if (answeredNo === pendingNo) pending = {};
    syncTriggerNotes(payload.laneMidiNotes);
    if (payload.hostParams && typeof payload.hostParams === "object") panels.hostMoved(payload.hostParams);
    drawStrip();
    panels.drawPlayhead(payload.fxPadPlayhead);
  }

  var panels = null;
  function start() {
    var api = {
      native: native, deck: deck, kit: kit, lane: lane, laneIndex: laneIndex, stepOf: stepOf, call: call,
      setLaneValues: setLaneValues, setMasterValues: setMasterValues, setStepValues: setStepValues, setPattern: setPattern,
      gestures: gestures, knob: knob, toggle: toggle, choice: choice, group: group, button: button,
      save: save, drawSteps: drawSteps, push: function () { return push; },
    };
    panels = window.DezeKitPanels(api);
    buildStrip();
    buildTabs();
    wirePads();
    wireSteps();
    page.savedPart("deck", function () { return deck; }, function (saved) {
      if (!saved || typeof saved !== "object") return;
      if (["lane", "step", "pattern", "master"].indexOf(saved.tab) >= 0) deck.tab = saved.tab;
      var step = Number(saved.step);
      if (Number.isInteger(step) && step >= 0 && step < 64) deck.step = step;
      var bar = Number(saved.bar);
      if (Number.isInteger(bar) && bar >= 0 && bar < 4) deck.bar = bar;
    });
    page.onDraw(drawAll);
    native.on("hostStateChange", onPush);
    drawAll();
  }

  window.dezeKitDeck = {
    state: function () { return { deck: Object.assign({}, deck), push: push }; },
    // The engine's pushed values as the page shows them (a value just set until it answers).
    shown: shown,
    // For the pattern view (js/pattern.js): the deck's own state, steps and calls.
    deck: deck, stepOf: stepOf, call: call, save: save, drawSteps: drawSteps, settleKit: settleKit,
  };
  start();
})();
