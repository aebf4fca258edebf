// Each layer's settings that no host parameter carries: its output, reverse, the trim of its
// sound (start and end) and the low and high cut of its resonator bank. The "⋯" button in a
// layer's head opens them in place over the layer's knobs; one layer's at a time. Names,
// ranges, steps, units and choices come from the plug-in's table ("getParameterTable",
// its "settings"), never from this page; each change goes to "setLayerSetting", whose reply
// holds the value the engine keeps, and that value is what the control shows. Values come
// from the engine's scene when it is read (js/scenes.js).
(function () {
  "use strict";

  var page = window.zevirPage;
  var kit = window.DezeKit;
  var LETTERS = ["A", "B", "C", "D"];
  var KEYS = ["outputBusMode", "reverse", "trimStart", "trimEnd", "hpfHz", "lpfHz"];

  // The page's own part of the saved state: which layer's settings stand open (-1: none).
  var saved = page.saved();
  saved.layerSettings = { open: -1 };

  var panels = page.layers.map(function (layer, i) {
    var head = layer.node.querySelector(".head");
    var more = document.createElement("button");
    more.className = "more ghost";
    more.textContent = "\u22EF";
    more.title = "Layer " + LETTERS[i] + ": output, reverse, trim and the resonator's low and high cut";
    more.setAttribute("aria-expanded", "false");
    head.insertBefore(more, head.querySelector(".clear"));
    var box = document.createElement("div");
    box.className = "layerSettings";
    box.hidden = true;
    layer.node.appendChild(box);
    more.addEventListener("click", function () {
      saved.layerSettings.open = saved.layerSettings.open === i ? -1 : i;
      showOpen();
      page.save();
      // What the engine holds now, the length of the layer's sound among it (the trim reads
      // in its seconds).
      if (saved.layerSettings.open === i && page.showEngineScene) page.showEngineScene();
    });
    return { index: i, more: more, box: box, controls: {}, held: {}, durationSec: 0 };
  });

  function showOpen() {
    panels.forEach(function (panel) {
      var open = saved.layerSettings.open === panel.index;
      panel.box.hidden = !open;
      panel.more.classList.toggle("on", open);
      panel.more.setAttribute("aria-expanded", String(open));
    });
  }

  // The value the engine keeps for a layer's setting, shown and kept in the page's state.
  function hold(panel, key, value) {
    panel.held[key] = value;
    var control = panel.controls[key];
    if (control) control.set(value);
    var layer = page.saved().layers[panel.index];
    if (layer) {
      layer.settings = layer.settings || {};
      layer.settings[key] = value;
    }
  }

  // Sends one setting: one call of a setting on its way at a time, and the newest value of a
  // drag waits for it, so the last value set is the last the engine takes.
  function sender(panel, key) {
    var busy = false, waiting = null;
    function send(value) {
      if (busy) { waiting = { value: value }; return; }
      busy = true;
      var answered = function (reply) {
        busy = false;
        // A newer value goes next; the control shows the engine's value once the last is in
        // (an older reply would move the knob back under the hand that just let it go).
        if (waiting) {
          var next = waiting;
          waiting = null;
          send(next.value);
          return;
        }
        if (reply && reply.ok) {
          hold(panel, key, reply.value);
          page.save();
        } else if (key in panel.held && panel.controls[key]) {
          // Refused (the call shows why): the control goes back to what the engine keeps.
          panel.controls[key].set(panel.held[key]);
        }
      };
      page.call("setLayerSetting", panel.index, key, value).then(answered, function () { answered(null); });
    }
    return send;
  }

  function labelled(parent, setting, control) {
    var cell = document.createElement("label");
    cell.className = "setting";
    var name = document.createElement("span");
    name.className = "name";
    name.textContent = setting.name;
    cell.appendChild(name);
    cell.appendChild(control);
    parent.appendChild(cell);
  }

  // A list of the setting's named values; the engine's value picks the entry.
  function choiceControl(parent, setting, send) {
    var select = document.createElement("select");
    select.dataset.key = setting.key;
    kit.fillChoices(select, setting.choices);
    select.addEventListener("change", function () { send(setting.values[Number(select.value)]); });
    labelled(parent, setting, select);
    return {
      node: select,
      set: function (v) {
        var k = setting.values.indexOf(Math.round(Number(v)));
        if (k >= 0) select.value = String(k);
      }
    };
  }

  function flagControl(parent, setting, send) {
    var button = document.createElement("button");
    button.className = "flag";
    button.dataset.key = setting.key;
    button.textContent = setting.name;
    var on = false;
    function show() {
      button.classList.toggle("on", on);
      button.setAttribute("aria-pressed", String(on));
    }
    button.addEventListener("click", function () { send(!on); });
    parent.appendChild(button);
    show();
    return { node: button, set: function (v) { on = !!v; show(); } };
  }

  // A knob over the setting's range in its steps, its unit after the value. A setting that
  // is a fraction of the layer's sound (the trim, "reads": "secondsOfSound") reads in seconds
  // of the sound the layer holds, as the engine plays it; in percent of it while none is known.
  function rangeControl(parent, panel, setting, send) {
    var knob = new kit.Knob(parent, {
      key: setting.key, label: setting.name, min: setting.min, max: setting.max, step: setting.step,
      value: setting.defaultValue, defaultValue: setting.defaultValue, unit: setting.unit || "",
      onInput: function (v) { send(v); }
    });
    knob.node.title = "Layer " + LETTERS[panel.index] + " " + setting.name;
    if (setting.reads === "secondsOfSound") {
      var show = knob.show;
      knob.show = function (v) {
        show.call(knob, v);
        // A known length reads in seconds from 0 up ("0.00 s" at the sound's start).
        var seconds = v * panel.durationSec;
        var text = panel.durationSec > 0 ? seconds.toFixed(seconds < 10 ? 2 : 1) + " s" : Math.round(v * 100) + "%";
        if (knob.out.textContent !== text) knob.out.textContent = text;
      };
      knob.show(knob.value);
    }
    return knob;
  }

  function build(table) {
    panels.forEach(function (panel) {
      // Lists and switches on the first line, the knobs of the ranges below them.
      var top = document.createElement("div");
      top.className = "row";
      var knobs = document.createElement("div");
      knobs.className = "knobs";
      panel.box.appendChild(top);
      panel.box.appendChild(knobs);
      KEYS.forEach(function (key) {
        var setting = table.settings[key];
        if (!setting) return;
        var send = sender(panel, key);
        if (setting.kind === "range") panel.controls[key] = rangeControl(knobs, panel, setting, send);
        else if (setting.kind === "flag") panel.controls[key] = flagControl(top, setting, send);
        else panel.controls[key] = choiceControl(top, setting, send);
      });
    });
  }

  // The engine's scene: each layer's values.
  function showScene(scene) {
    (Array.isArray(scene.layers) ? scene.layers : []).forEach(function (l, k) {
      if (!l || typeof l !== "object") return;
      var panel = panels[typeof l.index === "number" ? l.index : k];
      if (!panel) return;
      var duration = l.isLoaded && typeof l.durationSec === "number" && isFinite(l.durationSec) ? l.durationSec : 0;
      if (duration !== panel.durationSec) {
        panel.durationSec = duration;
        ["trimStart", "trimEnd"].forEach(function (key) {
          var c = panel.controls[key];
          if (c && c.show) c.show(c.value);
        });
      }
      KEYS.forEach(function (key) {
        if (typeof l[key] === "number" || typeof l[key] === "boolean") hold(panel, key, l[key]);
      });
    });
  }

  var built = window.zevirParams.ready.then(function (t) { build(t); });
  page.onEngineScene(function (scene) { built.then(function () { showScene(scene); }); });
  page.whenOpened(function () {
    var open = Number(saved.layerSettings.open);
    saved.layerSettings.open = open >= 0 && open < panels.length ? open : -1;
    showOpen();
  });
})();
