// Knobs of the suite's pages: drag up to raise, down to lower (about 200 px for the whole
// range, or `pixelsPerStep` per step where a control moves in whole steps), Shift for fine
// steps, double-click for the default, arrow keys for one step. Each knob belongs to one
// control: it keeps its own value and calls its own handlers, so no knob ever acts on
// another's target. A knob of a host parameter (paramKnob) wraps each drag in the host's
// gesture: "beginParamGesture", "setParamValue" for each value, "endParamGesture".
(function () {
  "use strict";

  var kit = window.DezeKit = window.DezeKit || {};

  // A press on `node`: fn(e) at its pointerdown (presses.js gives a press the web view sends
  // as mouse events only its pointer events).
  kit.onPress = function (node, fn) {
    node.addEventListener("pointerdown", fn);
  };

  function decimalsOf(step) {
    if (step >= 1) return 0;
    return Math.min(4, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9)));
  }

  function format(v, step) {
    var text = Number(v).toFixed(decimalsOf(step));
    return /^-0(\.0+)?$/.test(text) ? text.substring(1) : text;
  }

  // spec: { label, min, max, step, fineStep, value, defaultValue, pixelsPerStep, unit,
  //         onInput(v), onGestureStart(), onGestureEnd(), onDoubleClick() }
  // (onDoubleClick, when given, replaces the double-click's reset to the default)
  function Knob(parent, spec) {
    var self = this;
    this.spec = spec;
    this.value = spec.value;
    this.held = false;

    var wrap = document.createElement("div");
    wrap.className = "knob";
    var name = document.createElement("span");
    name.className = "name";
    name.textContent = spec.label;
    var dial = document.createElement("div");
    dial.className = "dial";
    dial.tabIndex = 0;
    dial.setAttribute("role", "slider");
    dial.setAttribute("aria-label", spec.label);
    var out = document.createElement("output");
    wrap.appendChild(name);
    wrap.appendChild(dial);
    wrap.appendChild(out);
    parent.appendChild(wrap);
    this.node = wrap;
    this.dial = dial;
    this.out = out;
    if (spec.key) wrap.dataset.key = spec.key;

    var startY = 0, startValue = 0, fine = false;
    var begin = function (e) {
      if (e.button !== 0) return false;
      e.preventDefault();
      dial.focus();
      startY = e.clientY;
      startValue = self.value;
      fine = e.shiftKey;
      self.held = true;
      if (spec.onGestureStart) spec.onGestureStart();
      return true;
    };
    var move = function (e) {
      if (!self.held) return;
      // A change of the modifier mid-drag continues from where the knob is.
      if (e.shiftKey !== fine) { fine = e.shiftKey; startY = e.clientY; startValue = self.value; }
      self.userSet(startValue + (startY - e.clientY) * self.unitsPerPixel(fine), fine);
    };
    var release = function () {
      if (!self.held) return;
      self.held = false;
      if (spec.onGestureEnd) spec.onGestureEnd();
    };
    kit.onPress(dial, function (e) {
      if (!begin(e)) return;
      // A press presses.js gave pointer events has no pointer to capture: its moves and
      // release come to the dial all the same.
      try { dial.setPointerCapture(e.pointerId); } catch (err) { /* none to capture */ }
    });
    dial.addEventListener("pointermove", move);
    dial.addEventListener("pointerup", release);
    dial.addEventListener("pointercancel", release);
    dial.addEventListener("lostpointercapture", release);
    dial.addEventListener("dblclick", function () {
      if (spec.onDoubleClick) return spec.onDoubleClick();
      if (spec.onGestureStart) spec.onGestureStart();
      self.userSet(spec.defaultValue, false);
      if (spec.onGestureEnd) spec.onGestureEnd();
    });
    dial.addEventListener("keydown", function (e) {
      var dir = e.key === "ArrowUp" || e.key === "ArrowRight" ? 1 : e.key === "ArrowDown" || e.key === "ArrowLeft" ? -1 : 0;
      if (!dir) return;
      e.preventDefault();
      var step = e.shiftKey && spec.fineStep ? spec.fineStep : spec.step;
      self.userSet(self.value + dir * step, e.shiftKey);
    });
    this.show(spec.value);
    if (spec.paramId) kit.paramKnobMade(this, spec.paramId);
  }

  Knob.prototype.unitsPerPixel = function (fine) {
    var s = this.spec;
    var coarse = s.pixelsPerStep ? s.step / s.pixelsPerStep : (s.max - s.min) / 200;
    return fine ? coarse / 10 : coarse;
  };

  Knob.prototype.quantise = function (v, fine) {
    var s = this.spec;
    var step = fine && s.fineStep ? s.fineStep : s.step;
    v = Math.round(v / step) * step;
    v = Math.max(s.min, Math.min(s.max, v));
    return Number(v.toFixed(6));
  };

  // A change by the user: shown, then sent when it differs from the current value.
  Knob.prototype.userSet = function (v, fine) {
    v = this.quantise(v, fine);
    if (v === this.value) return;
    this.show(v);
    if (this.spec.onInput) this.spec.onInput(v);
  };

  // A value from the plug-in: ignored while the user holds the knob.
  Knob.prototype.set = function (v) {
    if (this.held || typeof v !== "number" || !isFinite(v)) return;
    this.show(v);
  };

  Knob.prototype.show = function (v) {
    var s = this.spec;
    this.value = v;
    var fraction = (v - s.min) / (s.max - s.min);
    this.dial.style.setProperty("--angle", (-135 + 270 * Math.max(0, Math.min(1, fraction))).toFixed(1) + "deg");
    var step = Math.abs(v - Math.round(v / s.step) * s.step) > 1e-6 && s.fineStep ? s.fineStep : s.step;
    // A knob bound to a parameter shows the parameter's own text (valueText), else the number.
    var custom = this.valueText ? this.valueText(v) : null;
    this.showText(typeof custom === "string" && custom ? custom : format(v, step) + (s.unit || ""));
    this.dial.setAttribute("aria-valuenow", String(v));
    this.node.dataset.value = String(v);
  };

  // Written in place and only when it changes: a push never replaces the node under a press,
  // and an unchanged text costs the web view no repaint.
  Knob.prototype.showText = function (text) {
    var shown = this.out.firstChild;
    if (shown && shown.nodeType === 3 && shown === this.out.lastChild) { if (shown.data !== text) shown.data = text; }
    else if (this.out.textContent !== text) this.out.textContent = text;
  };

  kit.Knob = Knob;

  // Called with each knob of a host parameter as it is made: a page whose parameter table
  // (kit/params.js) binds its knobs replaces it; by default nothing happens.
  kit.paramKnobMade = function () {};

  // The host gesture of one parameter around a knob's drag, for spec.onGestureStart and
  // spec.onGestureEnd.
  kit.paramGestures = function (native, paramId) {
    return {
      paramId: paramId,
      onGestureStart: function () { native("beginParamGesture", paramId); },
      onGestureEnd: function () { native("endParamGesture", paramId); }
    };
  };

  // A knob of the host parameter `paramId`: gestures as above, each value the user sets sent
  // with "setParamValue" (in the parameter's own range), then spec.onInput when given.
  kit.paramKnob = function (parent, paramId, spec, native) {
    var gestures = kit.paramGestures(native, paramId);
    var onInput = spec.onInput;
    return new Knob(parent, Object.assign({}, spec, gestures, {
      key: spec.key || paramId,
      onInput: function (v) {
        native("setParamValue", paramId, v);
        if (onInput) onInput(v);
      }
    }));
  };
})();

// Knob names that fit their knob. A name too wide for its knob drops the words that the
// heading of its group already says ("Reverb Size" under "Reverb" reads "Size"), else the
// words every knob of its row begins with; a name still too wide wraps onto a second line.
// A shortened name never reads as another knob's of the same group: those keep their whole
// names. The whole name stays the knob's tooltip and its label for assistive technology.
// Names are fitted again whenever one changes (the parameter table names the knobs once it
// has come) and when the window's size changes.
(function () {
  "use strict";
  var kit = window.DezeKit = window.DezeKit || {};
  var measure = null;

  // Measured as the page draws it (a hidden span in the name's font), not from a canvas,
  // whose font for a generic family can differ from the page's.
  function textWidth(text, style, scale) {
    if (!measure) {
      measure = document.createElement("span");
      measure.setAttribute("aria-hidden", "true");
      measure.style.cssText = "position:absolute;left:-9999px;top:0;visibility:hidden;white-space:pre;padding:0;border:0";
      document.body.appendChild(measure);
    }
    measure.style.fontStyle = style.fontStyle;
    measure.style.fontWeight = style.fontWeight;
    measure.style.fontFamily = style.fontFamily;
    measure.style.letterSpacing = style.letterSpacing;
    measure.style.fontSize = (parseFloat(style.fontSize) * (scale || 1)) + "px";
    measure.textContent = text;
    return measure.getBoundingClientRect().width;
  }

  // How many lines `text` takes in `room` pixels, broken between words.
  function linesOf(text, style, room, scale) {
    var lines = 1, line = "";
    words(text).forEach(function (w) {
      var next = line ? line + " " + w : w;
      if (line && textWidth(next, style, scale) > room + 0.5) { ++lines; line = w; }
      else line = next;
    });
    return lines;
  }

  // The font scale at which `text` fits two lines of `room` (a word wider than the room
  // would be cut): 1 when it does at the page's size, never below 0.6.
  function scaleToFit(text, style, room) {
    var scale = 1;
    var fits = function () {
      return linesOf(text, style, room, scale) <= 2 &&
             words(text).every(function (w) { return textWidth(w, style, scale) <= room + 0.5; });
    };
    while (scale > 0.6 && !fits()) scale -= 0.05;
    return scale;
  }

  function words(text) { return String(text).trim().split(/\s+/).filter(Boolean); }

  function headingOf(knob) {
    var group = knob.closest(".kgroup, .group, .kit-params-block");
    var heading = group && group.querySelector(".kgroup-title, h2, h3");
    return heading ? heading.textContent : "";
  }

  // The words of `name` after the leading ones `prefix` holds (any letter case), or null.
  function after(name, prefix) {
    var n = words(name), p = words(prefix).map(function (w) { return w.toLowerCase(); });
    var i = 0;
    while (i < n.length - 1 && p.indexOf(n[i].toLowerCase()) >= 0) ++i;
    return i > 0 ? n.slice(i).join(" ") : null;
  }

  function commonLead(names) {
    if (names.length < 2) return "";
    var lists = names.map(words), lead = [];
    for (var i = 0; ; ++i) {
      var w = lists[0][i];
      if (!w || lists.some(function (l) { return l.length <= i + 1 || l[i] !== w; })) break;
      lead.push(w);
    }
    return lead.join(" ");
  }

  function fullNameOf(name) {
    // A text written since the last fit is the whole name.
    if (name.dataset.fitted !== name.textContent) name.dataset.full = name.textContent;
    return name.dataset.full || "";
  }

  kit.fitKnobNames = function (root) {
    var knobs = Array.prototype.slice.call((root || document).querySelectorAll(".knob"));
    var byGroup = new Map();
    knobs.forEach(function (knob) {
      var name = knob.querySelector(".name");
      if (!name) return;
      var group = knob.closest(".kgroup, .group, .kit-params-block") || knob.parentNode;
      if (!byGroup.has(group)) byGroup.set(group, []);
      byGroup.get(group).push({ knob: knob, name: name, full: fullNameOf(name) });
    });
    byGroup.forEach(function (list) {
      var rowLead = commonLead(list.map(function (e) { return e.full; }));
      list.forEach(function (e) {
        if (e.name.style.fontSize) e.name.style.fontSize = "";
        var style = getComputedStyle(e.name);
        e.style = style;
        var room = parseFloat(style.maxWidth) || e.knob.clientWidth || 48;
        e.room = room;
        e.shown = e.full;
        e.wrap = false;
        if (!e.full || textWidth(e.full, style) <= room + 0.5) return;
        var shorter = after(e.full, headingOf(e.knob)) || (rowLead ? after(e.full, rowLead) : null);
        if (shorter) e.shown = shorter;
        e.wrap = textWidth(e.shown, style) > room + 0.5;
      });
      // No two knobs of a group read alike: a shortened name that would, stays whole.
      list.forEach(function (e) {
        if (e.shown === e.full) return;
        var clash = list.some(function (o) { return o !== e && o.shown.toLowerCase() === e.shown.toLowerCase(); });
        if (clash) { e.shown = e.full; e.wrap = true; }
      });
      list.forEach(function (e) {
        if (e.name.textContent !== e.shown) e.name.textContent = e.shown;
        // A name that two lines do not hold at the page's size takes a smaller letter: as
        // measured (a little room kept for rounding), then as laid out when it is in view.
        var size = parseFloat(e.style.fontSize);
        var scale = e.wrap ? scaleToFit(e.shown, e.style, e.room - 2) : 1;
        if (scale < 1) e.name.style.fontSize = (size * scale).toFixed(2) + "px";
        var cut = function () {
          return e.name.clientHeight > 0 &&
                 (e.name.scrollHeight > e.name.clientHeight + 1 || e.name.scrollWidth > e.name.clientWidth + 1);
        };
        while (scale > 0.6 && cut()) {
          scale -= 0.05;
          e.name.style.fontSize = (size * scale).toFixed(2) + "px";
        }
        e.name.dataset.fitted = e.shown;
        if (e.wrap) e.name.dataset.wrap = "true"; else delete e.name.dataset.wrap;
        if (e.full && !e.knob.title) e.knob.title = e.full;
      });
    });
  };

  var timer = 0;
  function soon() {
    if (timer) return;
    timer = setTimeout(function () { timer = 0; kit.fitKnobNames(document); }, 30);
  }
  function start() {
    soon();
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; ++i) {
        var t = records[i].target;
        var el = t.nodeType === 3 ? t.parentNode : t;
        if (el && el.classList && (el.classList.contains("name") || el.classList.contains("knobs") ||
                                   el.querySelector && el.querySelector(".knob"))) { soon(); return; }
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    // A panel shown (a tab, a drawer) lays its names out for the first time.
    new MutationObserver(soon).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["hidden"] });
    window.addEventListener("resize", soon);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
