// The morph pad: dragging the point moves the host parameters "morphX" and "morphY" inside
// one gesture each; with drawing on, a drag draws the orbit path the scene's morph point
// follows instead ("setCustomOrbitPath"). The effective point the engine reports is drawn
// as a ring.
(function () {
  "use strict";

  // spec: { canvas, call(name, args...) (the page's native call), onPath(points), isDrawing() }
  function MorphPad(spec) {
    var self = this;
    this.canvas = spec.canvas;
    this.call = spec.call;
    this.point = { x: 0.5, y: 0.5 };
    this.effective = { x: 0.5, y: 0.5 };
    this.path = [];
    this.held = false;

    var drawing = null;
    function at(e) {
      var r = self.canvas.getBoundingClientRect();
      return { x: Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)),
               y: Math.min(1, Math.max(0, 1 - (e.clientY - r.top) / r.height)) };
    }
    this.canvas.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      self.canvas.setPointerCapture(e.pointerId);
      if (spec.isDrawing()) {
        drawing = [at(e)];
        self.path = drawing;
      } else {
        self.held = true;
        spec.call("beginParamGesture", "morphX");
        spec.call("beginParamGesture", "morphY");
        self.moveTo(at(e));
      }
      self.draw();
    });
    this.canvas.addEventListener("pointermove", function (e) {
      if (drawing) {
        var p = at(e), last = drawing[drawing.length - 1];
        if (Math.hypot(p.x - last.x, p.y - last.y) > 0.01 && drawing.length < 512) drawing.push(p);
        self.draw();
      } else if (self.held) {
        self.moveTo(at(e));
      }
    });
    var release = function () {
      if (drawing) {
        var points = drawing;
        drawing = null;
        spec.onPath(points);
      } else if (self.held) {
        self.held = false;
        spec.call("endParamGesture", "morphX");
        spec.call("endParamGesture", "morphY");
      }
    };
    this.canvas.addEventListener("pointerup", release);
    this.canvas.addEventListener("pointercancel", release);
    this.draw();
  }

  MorphPad.prototype.moveTo = function (p) {
    this.point = p;
    this.call("setParamValue", "morphX", p.x);
    this.call("setParamValue", "morphY", p.y);
    this.draw();
  };

  // Values from the plug-in; the point stays where the person holds it.
  MorphPad.prototype.update = function (morphX, morphY, effX, effY) {
    if (!this.held && typeof morphX === "number" && typeof morphY === "number") this.point = { x: morphX, y: morphY };
    if (typeof effX === "number" && typeof effY === "number") this.effective = { x: effX, y: effY };
    this.draw();
  };

  MorphPad.prototype.draw = function () {
    var c = this.canvas, g = c.getContext("2d"), w = c.width, h = c.height;
    g.clearRect(0, 0, w, h);
    g.strokeStyle = "#2a2c31";
    for (var i = 1; i < 4; ++i) {
      g.beginPath(); g.moveTo(i * w / 4, 0); g.lineTo(i * w / 4, h); g.stroke();
      g.beginPath(); g.moveTo(0, i * h / 4); g.lineTo(w, i * h / 4); g.stroke();
    }
    g.fillStyle = "#5b5f69";
    g.font = "9px sans-serif";
    g.fillText("DARK", 4, h - 4); g.fillText("BRIGHT", w - 38, 11);
    if (this.path.length > 1) {
      g.strokeStyle = "#b48cff";
      g.lineWidth = 1.5;
      g.beginPath();
      this.path.forEach(function (p, k) { var x = p.x * w, y = (1 - p.y) * h; if (k) g.lineTo(x, y); else g.moveTo(x, y); });
      g.stroke();
      g.lineWidth = 1;
    }
    g.strokeStyle = "#ffd166";
    g.beginPath(); g.arc(this.effective.x * w, (1 - this.effective.y) * h, 9, 0, Math.PI * 2); g.stroke();
    g.fillStyle = "#5fd3c4";
    g.beginPath(); g.arc(this.point.x * w, (1 - this.point.y) * h, 6, 0, Math.PI * 2); g.fill();
  };

  window.ZevirMorphPad = MorphPad;
})();
