// The whole pattern at once: the twelve lanes by the sixteen steps of one bar, in the kit
// deck's "All lanes" panel. A click on a cell sets or clears that lane's step (the edit
// carries the cell's own lane, whatever lane is selected); a click on a row's name selects
// that lane. The bar shown is picked with the bar keys (those past the pattern's length are
// off) and saved with the deck; the playing step is lit when it lies in the bar shown.
(function () {
  "use strict";
  var page = window.dezePage, deckApi = window.dezeKitDeck, native = window.dezeNative, DK = window.DezeKit;
  var LANES = 12, STEPS = 16, BARS = 4;
  var ROLE_NAMES = ["Kick", "Snare", "Clap", "Closed hat", "Open hat", "Perc", "Tom", "Rim",
                    "Crash", "Ride", "Shaker", "FX"];
  var panel = document.getElementById("panelPattern");
  var barKeys = [], rows = [], push = null;

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function kit() { return page.state().kit; }
  function laneOf(index) {
    var k = kit();
    return k && Array.isArray(k.lanes) ? k.lanes.find(function (l) { return l.index === index; }) || null : null;
  }
  function patternBars() {
    var k = kit();
    var engine = deckApi.shown();
    var bars = engine.patternBars ? engine.patternBars : k ? k.patternBars : 1;
    return Math.max(1, Math.min(BARS, Number(bars) | 0 || 1));
  }

  function build() {
    var head = el("div", "pt-head");
    head.append(el("span", "pt-title", "All lanes"));
    var keys = el("div", "segments pt-bars");
    for (var b = 0; b < BARS; ++b) {
      var key = el("button", "key seg", "Bar " + (b + 1));
      key.type = "button";
      key.dataset.bar = b;
      key.addEventListener("click", pickBar.bind(null, b));
      keys.append(key);
      barKeys.push(key);
    }
    head.append(keys);
    panel.append(head);

    var grid = el("div", "pt-grid");
    grid.id = "patternGrid";
    grid.append(el("span", "pt-corner"));
    for (var s = 0; s < STEPS; ++s)
      grid.append(el("span", "pt-no", String(s + 1)));
    for (var lane = 0; lane < LANES; ++lane) {
      var name = el("button", "pt-lane");
      name.type = "button";
      name.dataset.lane = lane;
      name.append(el("span", "pt-lane-no", String(lane + 1)), el("span", "pt-lane-name", ""));
      name.addEventListener("click", page.selectLane.bind(null, lane));
      grid.append(name);
      var cells = [];
      for (var c = 0; c < STEPS; ++c) {
        var cell = el("button", "pt-step");
        cell.type = "button";
        cell.dataset.lane = lane;
        cell.dataset.col = c;
        cell.setAttribute("aria-label", "Lane " + (lane + 1) + ", step " + (c + 1));
        grid.append(cell);
        cells.push(cell);
      }
      rows.push({ name: name, cells: cells });
    }
    grid.addEventListener("click", function (e) {
      var cell = e.target.closest(".pt-step");
      if (cell) toggle(Number(cell.dataset.lane), Number(cell.dataset.col));
    });
    panel.append(grid);
  }

  function pickBar(bar) {
    if (bar >= patternBars() || deckApi.deck.bar === bar) return;
    deckApi.deck.bar = bar;
    deckApi.save();
    draw();
  }

  // Sets or clears one step of `lane` in the bar shown: the page's copy first (so the grid
  // shows it at once), then the plug-in.
  function toggle(lane, col) {
    var index = deckApi.deck.bar * STEPS + col;
    var l = laneOf(lane);
    var step = deckApi.stepOf(l, index);
    var active = !step.a;
    step.a = active;
    draw();
    deckApi.drawSteps();
    return deckApi.settleKit(deckApi.call("updateLaneStep", { laneIndex: lane, stepIndex: index, active: active }));
  }

  function draw() {
    var bars = patternBars();
    if (deckApi.deck.bar >= bars) deckApi.deck.bar = 0;
    var bar = deckApi.deck.bar;
    var playing = push && typeof push.currentStep === "number" ? push.currentStep : -1;
    barKeys.forEach(function (key, b) {
      DK.setData(key, "on", b === bar);
      DK.setData(key, "playing", playing >= 0 && Math.floor(playing / STEPS) === b);
      if (key.disabled !== (b >= bars)) key.disabled = b >= bars;
    });
    var selected = page.state().view.selectedLane;
    rows.forEach(function (row, lane) {
      var l = laneOf(lane);
      DK.setData(row.name, "selected", lane === selected);
      DK.setData(row.name, "loaded", !!(l && l.isLoaded));
      DK.setText(row.name.lastChild, l && l.isLoaded && l.title ? l.title : l && l.role ? l.role : ROLE_NAMES[lane]);
      var active = {};
      if (l && Array.isArray(l.steps))
        l.steps.forEach(function (s) { if (s.a) active[s.i] = s; });
      var count = l && l.stepCount ? Number(l.stepCount) : STEPS;
      row.cells.forEach(function (cell, c) {
        var index = bar * STEPS + c;
        DK.setData(cell, "active", !!active[index]);
        DK.setData(cell, "playing", index === playing);
        DK.setData(cell, "beyond", c >= count);
        var vel = active[index] ? String(active[index].v) : "1";
        if (cell.style.getPropertyValue("--vel") !== vel) cell.style.setProperty("--vel", vel);
      });
    });
  }

  build();
  page.onDraw(draw);
  native.on("hostStateChange", function (payload) {
    if (!payload || typeof payload !== "object") return;
    push = payload;
    if (!panel.hidden) draw();
  });
  draw();
  window.dezePattern = { draw: draw };
})();
