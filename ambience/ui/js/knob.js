// A rotary knob: drag up to raise and down to lower (about 180 px for the whole range, Shift
// for a tenth of that), double-click for the default, arrow keys for one step. A knob bound
// to a host parameter frames each drag with the host's gesture ("beginParamGesture", the
// values through "setParamValue", "endParamGesture"), so hosts record it as one move.
(function () {
  "use strict";

  function decimals(step) {
    return step >= 1 ? 0 : Math.min(3, Math.ceil(-Math.log10(step) - 1e-9));
  }

  // spec: { parent, key, label, min, max, step, value, paramId, onChange(v), onRelease(v) }
  function Knob(spec) {
    var self = this;
    this.spec = spec;
    this.value = spec.value;
    this.held = false;

    var wrap = document.createElement("div");
    wrap.className = "knob";
    if (spec.key) wrap.dataset.key = spec.key;
    if (spec.paramId) wrap.dataset.param = spec.paramId;
    wrap.innerHTML = '<span class="name"></span><div class="dial" tabindex="0" role="slider"></div><output></output>';
    wrap.querySelector(".name").textContent = spec.label;
    this.dial = wrap.querySelector(".dial");
    this.dial.setAttribute("aria-label", spec.label);
    this.out = wrap.querySelector("output");
    this.node = wrap;
    spec.parent.appendChild(wrap);
    this.render();

    var startY = 0, startValue = 0;
    this.dial.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      self.dial.setPointerCapture(e.pointerId);
      self.dial.focus();
      startY = e.clientY;
      startValue = self.value;
      self.begin();
    });
    this.dial.addEventListener("pointermove", function (e) {
      if (!self.held) return;
      var range = spec.max - spec.min;
      self.move(startValue + (startY - e.clientY) / 180 * range * (e.shiftKey ? 0.1 : 1));
    });
    var release = function () { if (self.held) self.end(); };
    this.dial.addEventListener("pointerup", release);
    this.dial.addEventListener("pointercancel", release);
    this.dial.addEventListener("dblclick", function () {
      self.begin();
      self.move(spec.defaultValue !== undefined ? spec.defaultValue : spec.value);
      self.end();
    });
    this.dial.addEventListener("keydown", function (e) {
      var d = e.key === "ArrowUp" || e.key === "ArrowRight" ? 1 : e.key === "ArrowDown" || e.key === "ArrowLeft" ? -1 : 0;
      if (!d) return;
      e.preventDefault();
      self.begin();
      self.move(self.value + d * spec.step);
      self.end();
    });
  }

  Knob.prototype.begin = function () {
    this.held = true;
    this.node.dataset.held = "true";
    if (this.spec.paramId) window.ZevirBridge.call("beginParamGesture", this.spec.paramId);
  };

  Knob.prototype.move = function (v) {
    var s = this.spec;
    v = Math.min(s.max, Math.max(s.min, Math.round(v / s.step) * s.step));
    if (v === this.value) return;
    this.value = v;
    this.render();
    if (s.paramId) window.ZevirBridge.call("setParamValue", s.paramId, v);
    if (s.onChange) s.onChange(v);
  };

  Knob.prototype.end = function () {
    this.held = false;
    delete this.node.dataset.held;
    if (this.spec.paramId) window.ZevirBridge.call("endParamGesture", this.spec.paramId);
    if (this.spec.onRelease) this.spec.onRelease(this.value);
  };

  // A value from the plug-in: shown unless the person holds the knob.
  Knob.prototype.set = function (v) {
    if (this.held || typeof v !== "number" || !isFinite(v)) return;
    this.value = v;
    this.render();
  };

  Knob.prototype.render = function () {
    var s = this.spec, t = (this.value - s.min) / (s.max - s.min);
    this.dial.style.setProperty("--angle", (-135 + 270 * t) + "deg");
    this.dial.setAttribute("aria-valuenow", String(this.value));
    this.node.dataset.value = String(this.value);
    this.out.textContent = Number(this.value).toFixed(decimals(s.step)) + (s.unit || "");
  };

  window.ZevirKnob = Knob;
})();
