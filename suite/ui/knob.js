// Knobs of the suite's pages: drag up to raise, down to lower (about 200 px for the whole
// range, or `pixelsPerStep` per step where a control moves in whole steps), Shift for fine
// steps, double-click for the default, arrow keys for one step. Each knob belongs to one
// control: it keeps its own value and calls its own handlers, so no knob ever acts on
// another's target. A knob of a host parameter (paramKnob) wraps each drag in the host's
// gesture: "beginParamGesture", "setParamValue" for each value, "endParamGesture".
(function () {
  "use strict";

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
    dial.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      dial.setPointerCapture(e.pointerId);
      dial.focus();
      startY = e.clientY;
      startValue = self.value;
      fine = e.shiftKey;
      self.held = true;
      if (spec.onGestureStart) spec.onGestureStart();
    });
    dial.addEventListener("pointermove", function (e) {
      if (!self.held) return;
      // A change of the modifier mid-drag continues from where the knob is.
      if (e.shiftKey !== fine) { fine = e.shiftKey; startY = e.clientY; startValue = self.value; }
      self.userSet(startValue + (startY - e.clientY) * self.unitsPerPixel(fine), fine);
    });
    var release = function () {
      if (!self.held) return;
      self.held = false;
      if (spec.onGestureEnd) spec.onGestureEnd();
    };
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
    // Written in place and only when it changes: a push never replaces the node under a press.
    var text = format(v, step) + (s.unit || "");
    var shown = this.out.firstChild;
    if (shown && shown.nodeType === 3 && shown === this.out.lastChild) { if (shown.data !== text) shown.data = text; }
    else if (this.out.textContent !== text) this.out.textContent = text;
    this.dial.setAttribute("aria-valuenow", String(v));
    this.node.dataset.value = String(v);
  };

  var kit = window.DezeKit = window.DezeKit || {};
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
