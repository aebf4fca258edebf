// Every host parameter of a page, built from the plug-in's own table ("getParameterTable"):
// each control takes its name, group, range, default, steps, choices and unit from the
// processor's parameter, and shows each value as the parameter's own text
// ("getParameterText"), so a label can never disagree with the engine. The panel opens in
// place over the page with one tab per layer, lane or pad (the parameter's group) and a block
// per effect inside it. Controls send "beginParamGesture", "setParamValue", "endParamGesture"
// as kit.paramKnob does; double-click a knob to type a value in the parameter's units.
(function () {
  "use strict";

  var kit = window.DezeKit = window.DezeKit || {};

  function clamp01(p) { return Math.max(0, Math.min(1, p)); }
  function skewed(d) { return typeof d.skew === "number" && Math.abs(d.skew - 1) > 1e-6; }

  // A plain value's place on the control, 0..1, as the parameter's own range maps it (a skew
  // bends it; a symmetric skew bends it away from the middle).
  function toNorm(d, v) {
    var span = d.max - d.min;
    if (!(span > 0)) return 0;
    var p = clamp01((v - d.min) / span);
    if (!skewed(d)) return p;
    if (d.symmetricSkew) {
      var x = 2 * p - 1;
      return (1 + Math.pow(Math.abs(x), d.skew) * Math.sign(x)) / 2;
    }
    return Math.pow(p, d.skew);
  }

  // The plain value at a place 0..1 on the control, on the parameter's steps.
  function fromNorm(d, p) {
    p = clamp01(p);
    var v;
    if (skewed(d) && d.symmetricSkew) {
      var x = 2 * p - 1;
      if (x !== 0) x = Math.exp(Math.log(Math.abs(x)) / d.skew) * Math.sign(x);
      v = d.min + (d.max - d.min) / 2 * (1 + x);
    } else if (skewed(d)) {
      v = d.min + (d.max - d.min) * (p > 0 ? Math.exp(Math.log(p) / d.skew) : 0);
    } else {
      v = d.min + (d.max - d.min) * p;
    }
    if (d.interval > 0) v = d.min + d.interval * Math.round((v - d.min) / d.interval);
    return Math.max(d.min, Math.min(d.max, Number(v.toPrecision(7))));
  }

  // Whole steps across the range where each is worth a key press (up to 100), else 0.
  function stepCount(d) {
    if (!(d.interval > 0) || skewed(d)) return 0;
    var n = Math.round((d.max - d.min) / d.interval);
    return n > 0 && n <= 100 ? n : 0;
  }

  kit.paramRange = { toNorm: toNorm, fromNorm: fromNorm, stepCount: stepCount };

  // The spec of a page's knob whose name, range, default and value come from the table once
  // it is read (paramsDrawer with adoptKnobs): until then it shows no name and no value.
  kit.paramPlaceholder = function (spec) {
    return Object.assign({ label: "", min: 0, max: 1, step: 0.001, value: 0, defaultValue: 0, fromTable: true }, spec);
  };

  // The spec of a page's knob of an engine setting with named values and no host parameter
  // (drawer.adoptSetting): its name and the names of its values come from the table.
  kit.settingPlaceholder = function (spec) {
    return Object.assign({ label: "", min: 0, max: 1, step: 1, fineStep: 1, pixelsPerStep: 16, value: 0, defaultValue: 0 }, spec);
  };

  // The plug-in's table: { parameters, byId, groups (in host order), inGroup, settings (by key) }.
  kit.paramTable = function (native) {
    return native("getParameterTable").then(function (t) {
      if (!t || !Array.isArray(t.parameters)) throw new Error((t && t.error) || "the plug-in sent no parameter table");
      var table = { parameters: t.parameters, byId: {}, groups: [], inGroup: {}, settings: {} };
      t.parameters.forEach(function (d) {
        table.byId[d.id] = d;
        if (!table.inGroup[d.group]) { table.inGroup[d.group] = []; table.groups.push(d.group); }
        table.inGroup[d.group].push(d);
      });
      (Array.isArray(t.settings) ? t.settings : []).forEach(function (s) { if (s && s.key) table.settings[s.key] = s; });
      return table;
    });
  };

  // textOf(id, value) -> promise of the parameter's own reply {ok, value, text} (null when it
  // failed). Requests of one moment go to the plug-in together.
  kit.paramTexts = function (native) {
    var pending = [], timer = 0;
    function flush() {
      timer = 0;
      var batch = pending;
      pending = [];
      var requests = batch.map(function (r) { return { id: r.id, value: r.value }; });
      native("getParameterText", requests).then(function (replies) {
        batch.forEach(function (r, i) {
          var reply = Array.isArray(replies) ? replies[i] : null;
          r.resolve(reply && reply.ok ? reply : null);
        });
      }, function () { batch.forEach(function (r) { r.resolve(null); }); });
    }
    return function (id, value) {
      return new Promise(function (resolve) {
        pending.push({ id: id, value: value, resolve: resolve });
        if (!timer) timer = setTimeout(flush, 0);
      });
    };
  };

  // The calls of the parameters' controls, in order per parameter: two calls in flight may
  // reach the plug-in in either order, and the last value of a drag must land last. A value
  // waiting behind a call on its way is replaced by a newer one.
  kit.paramCalls = function (native) {
    var chains = {}, queuedSet = {};
    function enqueue(id, fn) {
      var next = (chains[id] || Promise.resolve()).then(fn, fn);
      chains[id] = next;
      return next;
    }
    return {
      begin: function (id) { return enqueue(id, function () { return native("beginParamGesture", id); }); },
      end: function (id) { return enqueue(id, function () { return native("endParamGesture", id); }); },
      set: function (id, v) {
        if (queuedSet[id]) { queuedSet[id].value = v; return queuedSet[id].promise; }
        var entry = { value: v };
        queuedSet[id] = entry;
        entry.promise = enqueue(id, function () {
          delete queuedSet[id];
          return native("setParamValue", id, entry.value);
        });
        return entry.promise;
      }
    };
  };

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // One host parameter's control in `parent`: a list for named values, a knob otherwise.
  // set(plain) shows a value the plug-in reports; node carries data-param, data-value and
  // data-text (the parameter's own text it shows).
  function ParamControl(parent, d, calls, textOf) {
    var self = this;
    this.def = d;
    this.value = d.value;
    var shownText = d.text;

    function gesture(v) {
      calls.begin(d.id);
      calls.set(d.id, v);
      calls.end(d.id);
    }
    function mark(text) {
      shownText = text;
      self.node.dataset.value = String(self.value);
      self.node.dataset.text = text;
      if (self.out) self.out.textContent = text;
    }
    this.showText = function () {
      var v = self.value;
      textOf(d.id, v).then(function (reply) { if (reply && self.value === v) mark(reply.text); });
    };

    if (Array.isArray(d.choices) && d.choices.length) {
      var row = element("label", "kit-param choice");
      row.appendChild(element("span", "name", d.label));
      var select = element("select");
      select.setAttribute("aria-label", d.name);
      d.choices.forEach(function (text, i) {
        var o = element("option", "", text);
        o.value = String(d.min + i);
        select.appendChild(o);
      });
      select.addEventListener("change", function () {
        self.value = Number(select.value);
        gesture(self.value);
        mark(select.options[select.selectedIndex].textContent);
      });
      row.appendChild(select);
      parent.appendChild(row);
      this.node = row;
      this.control = select;
      this.set = function (v) {
        self.value = v;
        select.value = String(Math.round(v));
        mark(select.selectedIndex >= 0 ? select.options[select.selectedIndex].textContent : String(v));
      };
      this.set(d.value);
    } else {
      var n = stepCount(d);
      var knob = new kit.Knob(parent, {
        label: d.label, key: d.id, min: 0, max: 1,
        step: n ? 1 / n : 0.005, fineStep: n ? 0 : 0.0005, pixelsPerStep: n ? Math.max(4, Math.min(16, Math.round(200 / n))) : 0,
        value: toNorm(d, d.value), defaultValue: toNorm(d, d.defaultValue),
        onGestureStart: function () { calls.begin(d.id); },
        onGestureEnd: function () { calls.end(d.id); },
        onInput: function (p) {
          self.value = fromNorm(d, p);
          calls.set(d.id, self.value);
          self.node.dataset.value = String(self.value);
          self.showText();
        },
        onDoubleClick: function () { self.edit(); }
      });
      knob.node.classList.add("kit-param");
      knob.dial.setAttribute("aria-label", d.name);
      var show = knob.show;
      knob.show = function (p) { show.call(knob, p); knob.out.textContent = shownText; };
      this.node = knob.node;
      this.out = knob.out;
      this.control = knob.dial;
      this.knob = knob;
      this.set = function (v) {
        if (knob.held) return;
        self.value = v;
        knob.set(toNorm(d, v));
        self.node.dataset.value = String(v);
        self.showText();
      };
      mark(d.text);
      this.node.dataset.value = String(d.value);
    }
    this.node.dataset.param = d.id;
    this.node.title = d.name;
  }

  // Typing a value into the field that replaces `out` (a knob's value text): the text goes
  // to the parameter's own text-to-value (textOf(id, text)); Enter hands the reply to
  // apply(reply), Escape or leaving the field keeps the value as it was. A text the parameter
  // cannot read marks the field and leaves it open.
  function typeInto(out, name, id, textOf, apply) {
    var input = element("input", "kit-param-entry");
    input.value = out.textContent;
    input.setAttribute("aria-label", name + " value");
    out.hidden = true;
    out.parentNode.insertBefore(input, out.nextSibling);
    input.focus();
    input.select();
    var open = true;
    function done() {
      if (!open) return;
      open = false;
      input.remove();
      out.hidden = false;
    }
    input.addEventListener("keydown", function (e) {
      e.stopPropagation();
      if (e.key === "Escape") return done();
      if (e.key !== "Enter") return;
      textOf(id, input.value).then(function (reply) {
        if (!reply) { input.setAttribute("aria-invalid", "true"); return; }
        done();
        apply(reply);
      });
    });
    input.addEventListener("blur", done);
    return function () { return open; };
  }

  ParamControl.prototype.edit = function () {
    var self = this, d = this.def, out = this.out;
    if (!out || (self.editing && self.editing())) return;
    self.editing = typeInto(out, d.name, d.id, self.textOf, function (reply) {
      self.value = reply.value;
      self.knob.set(toNorm(d, reply.value));
      self.calls.begin(d.id);
      self.calls.set(d.id, reply.value);
      self.calls.end(d.id);
      self.node.dataset.value = String(reply.value);
      self.node.dataset.text = reply.text;
      out.textContent = reply.text;
    });
  };

  // The words a block of controls in a group is named by: the first word of its label when
  // at least three parameters of the group share it ("Fracture", "Filter"), else "".
  function blocksOf(list) {
    var count = {};
    list.forEach(function (d) { var w = String(d.label).split(" ")[0]; count[w] = (count[w] || 0) + 1; });
    return function (d) { var w = String(d.label).split(" ")[0]; return count[w] >= 3 ? w : ""; };
  }

  // The panel of every host parameter, over the page. options: native, table, textOf, title,
  // parent (document.body).
  function ParamPanel(options) {
    var self = this, calls = kit.paramCalls(options.native), table = options.table;
    // Each value a person sets here is told to the page (its knobs of the same parameter).
    var send = calls.set;
    calls.set = function (id, v) {
      if (options.onUserSet) options.onUserSet(id, v);
      return send(id, v);
    };
    var root = element("div", "kit-params");
    root.hidden = true;
    root.setAttribute("role", "dialog");
    root.setAttribute("aria-label", options.title || "All parameters");
    var head = element("div", "kit-params-head");
    head.appendChild(element("b", "", options.title || "All parameters"));
    var tabs = element("div", "kit-params-tabs");
    head.appendChild(tabs);
    var close = element("button", "kit-params-close", "Close");
    close.addEventListener("click", function () { self.close(); });
    head.appendChild(close);
    var body = element("div", "kit-params-body");
    root.appendChild(head);
    root.appendChild(body);
    (options.parent || document.body).appendChild(root);
    this.root = root;
    this.controls = {};
    this.sections = {};
    this.tabs = {};

    table.groups.forEach(function (group) {
      var tab = element("button", "kit-params-tab", group);
      tab.dataset.group = group;
      tab.addEventListener("click", function () { self.show(group); });
      tabs.appendChild(tab);
      self.tabs[group] = tab;
      var section = element("section", "kit-params-group");
      section.dataset.group = group;
      section.hidden = true;
      body.appendChild(section);
      self.sections[group] = section;
      var blockOf = blocksOf(table.inGroup[group]);
      var blocks = {};
      table.inGroup[group].forEach(function (d) {
        var name = blockOf(d);
        if (!blocks[name]) {
          var block = element("div", "kit-params-block");
          if (name) block.appendChild(element("h3", "", name));
          var row = element("div", "knobs");
          block.appendChild(row);
          section.appendChild(block);
          blocks[name] = row;
        }
        var c = new ParamControl(blocks[name], d, calls, options.textOf);
        c.calls = calls;
        c.textOf = options.textOf;
        self.controls[d.id] = c;
      });
    });
    this.current = table.groups[0];
  }

  ParamPanel.prototype.show = function (group) {
    if (!this.sections[group]) group = this.current;
    var self = this;
    Object.keys(this.sections).forEach(function (g) {
      self.sections[g].hidden = g !== group;
      self.tabs[g].classList.toggle("on", g === group);
      self.tabs[g].setAttribute("aria-pressed", String(g === group));
    });
    this.current = group;
  };
  ParamPanel.prototype.open = function (group) { this.show(group || this.current); this.root.hidden = false; };
  ParamPanel.prototype.close = function () { this.root.hidden = true; };
  ParamPanel.prototype.isOpen = function () { return !this.root.hidden; };

  // Values the host moved ({id: plain value}, as a state push's "hostParams").
  ParamPanel.prototype.hostMoved = function (values) {
    var self = this;
    if (!values || typeof values !== "object") return;
    Object.keys(values).forEach(function (id) {
      var c = self.controls[id], v = Number(values[id]);
      if (c && isFinite(v) && v !== c.value) c.set(v);
    });
  };

  // A page's hook: loads the table, builds the panel, opens it from `button` (and from
  // open(group)), follows host moves in the pushes `events` name (default "hostStateChange"
  // and "hostRealtimeTick"). options: native, on(eventId, fn), button, title, onError(text).
  // Returns { ready (promise of the table), open(group), adopt(knob, id), table(), panel() }.
  kit.paramsDrawer = function (options) {
    var native = options.native, panel = null, table = null;
    var textOf = kit.paramTexts(native);
    var ready = kit.paramTable(native).then(function (t) {
      table = t;
      panel = new ParamPanel({ native: native, table: t, textOf: textOf, title: options.title, onUserSet: showInView });
      return t;
    });
    ready.catch(function (e) {
      if (options.onError) options.onError("The parameters could not be read: " + (e && e.message ? e.message : e));
    });
    (options.events || ["hostStateChange", "hostRealtimeTick"]).forEach(function (eventId) {
      if (options.on) options.on(eventId, function (payload) {
        if (panel && payload && payload.hostParams) panel.hostMoved(payload.hostParams);
      });
    });
    function open(group) { return ready.then(function () { panel.open(group); return panel; }); }
    // The page's knobs bound to each parameter (adopt), kept in step with the panel: a value
    // set in one shows in the other.
    var inView = {};
    function showInView(id, v) { (inView[id] || []).forEach(function (knob) { knob.set(v); }); }
    function showInPanel(id, v) {
      var c = panel && id ? panel.controls[id] : null;
      if (c) c.set(v);
    }
    // Each knob of a host parameter the page makes from now on takes its definition.
    if (options.adoptKnobs) kit.paramKnobMade = function (knob, id) { adopt(knob, id); };
    if (options.button) {
      options.button.addEventListener("click", function () {
        if (panel && panel.isOpen()) panel.close();
        else open();
      });
    }
    return {
      ready: ready,
      open: open,
      table: function () { return table; },
      panel: function () { return panel; },
      texts: textOf,
      adopt: adopt,
      adoptSetting: adoptSetting,
      refreshTexts: refreshTexts
    };

    // Asks again for the text of every value shown, in the page's knobs and in the panel: a
    // parameter whose text also depends on other engine state (a rate in cycles per bar of an
    // orbit whose length changed) reads anew while its value stays.
    function refreshTexts() {
      Object.keys(inView).forEach(function (id) {
        inView[id].forEach(function (knob) { if (knob.askTextAgain) knob.askTextAgain(); });
      });
      if (!panel) return;
      Object.keys(panel.controls).forEach(function (id) {
        var c = panel.controls[id];
        if (c.showText) c.showText();
      });
    }

    // A knob of the engine setting `key` of the table's settings: its value is the index of
    // one of the setting's named values (counted from 0), shown by that name.
    function adoptSetting(knob, key) {
      return ready.then(function (t) {
        var s = t.settings[key];
        if (!knob || !s || !Array.isArray(s.choices) || !s.choices.length) return;
        knob.spec.min = 0;
        knob.spec.max = s.choices.length - 1;
        knob.spec.label = s.name;
        var name = knob.node.querySelector(".name");
        if (name) name.textContent = s.name;
        knob.dial.setAttribute("aria-label", s.name);
        knob.node.dataset.setting = key;
        var show = knob.show;
        knob.show = function (v) {
          show.call(knob, v);
          var text = s.choices[Math.round(v)];
          if (typeof text === "string") knob.out.textContent = text;
        };
        knob.show(knob.value);
      });
    }

    // A knob of the page bound to a parameter takes the parameter's name, range, default and
    // steps, shows the parameter's own text for each value, and takes a value typed in the
    // parameter's words on a double-click. `id` is the parameter the knob moves, or null
    // where it moves an engine value with no host parameter of its own; `defId` (default
    // `id`) names the parameter whose definition it takes, so such a value (a lane past the
    // host's pads) reads as its siblings do. Called again on the same knob, it rebinds it.
    function adopt(knob, id, defId) {
      if (!knob || !knob.spec) return Promise.resolve();
      defId = defId || id;
      if (knob.paramId && inView[knob.paramId])
        inView[knob.paramId] = inView[knob.paramId].filter(function (k) { return k !== knob; });
      if (id) (inView[id] = inView[id] || []).push(knob);
      knob.paramId = id || null;
      knob.paramDef = defId;
      if (id) knob.node.dataset.param = id;
      else delete knob.node.dataset.param;
      if (!knob.paramBound) bindOnce(knob);
      return ready.then(function (t) {
        var d = t.byId[defId];
        if (!d || knob.paramDef !== defId) return;
        var s = knob.spec, fresh = s.fromTable && !s.adopted, n = stepCount(d);
        s.min = d.min;
        s.max = d.max;
        s.defaultValue = d.defaultValue;
        if (d.interval > 0 && !skewed(d)) s.step = d.interval;
        else if (s.fromTable) s.step = (d.max - d.min) / 1000;
        s.fineStep = 0;
        // A knob its page moves in coarser whole steps than the parameter's (a lane's pitch in
        // semitones, spec.coarseStep) takes the parameter's steps with Shift only.
        if (s.coarseStep > s.step && d.max > d.min) {
          s.fineStep = s.step;
          s.step = s.coarseStep;
          n = Math.round((d.max - d.min) / s.coarseStep);
        }
        // About 200 px for the whole range, as the kit's knobs; at most 16 px per step.
        s.pixelsPerStep = n ? Math.max(1, Math.min(16, Math.round(200 / n))) : 0;
        s.label = d.label;
        s.adopted = true;
        var name = knob.node.querySelector(".name");
        if (name) name.textContent = d.label;
        knob.node.title = d.name;
        knob.dial.setAttribute("aria-label", d.name);
        knob.show(fresh || typeof knob.value !== "number" ? d.value : knob.value);
      });
    }

    function bindOnce(knob) {
      knob.paramBound = true;
      var show = knob.show, shown = "", typing = null;
      // The parameter and value whose text was last asked for: a value shown again (each push
      // of a playing host redraws the page) keeps its text and asks the plug-in nothing.
      var askedId = null, askedValue = NaN;
      // Until the text of a new value comes, the last one stays.
      knob.valueText = function () { return shown || null; };
      knob.askTextAgain = function () {
        askedId = null;
        if (typeof knob.value === "number") knob.show(knob.value);
      };
      knob.show = function (v) {
        show.call(knob, v);
        var defId = knob.paramDef;
        if (defId === askedId && v === askedValue) return;
        askedId = defId;
        askedValue = v;
        textOf(defId, v).then(function (reply) {
          if (!reply) {
            if (askedId === defId && askedValue === v) askedId = null; // asked again next time
            return;
          }
          if (knob.value !== v || knob.paramDef !== defId) return;
          shown = reply.text;
          knob.showText(shown);
        });
      };
      var onInput = knob.spec.onInput;
      knob.spec.onInput = function (v) {
        if (onInput) onInput(v);
        showInPanel(knob.paramId, v);
      };
      knob.spec.onDoubleClick = function () {
        if (typing && typing()) return;
        var s = knob.spec;
        typing = typeInto(knob.out, knob.node.title || s.label, knob.paramDef, textOf, function (reply) {
          if (s.onGestureStart) s.onGestureStart();
          knob.show(reply.value);
          if (s.onInput) s.onInput(reply.value);
          if (s.onGestureEnd) s.onGestureEnd();
        });
      };
    }
  };

  // Fills a page's list with the texts of a parameter's or an engine setting's choices, in
  // order (values 0, 1, ...), keeping the value it holds: the list never holds a copy.
  kit.fillChoices = function (select, texts) {
    if (!select || !Array.isArray(texts)) return;
    var held = select.value;
    texts.forEach(function (text, i) {
      var o = select.options[i];
      if (!o) { o = document.createElement("option"); select.appendChild(o); }
      o.value = String(i);
      if (o.textContent !== text) o.textContent = text;
    });
    while (select.options.length > texts.length) select.remove(select.options.length - 1);
    if (held !== "") select.value = held;
  };

  // The plug-in's engine settings that no host parameter carries ("getEngineSettingsTable"):
  // a promise of { lists (the reply: lists of rows by name), byId (list name -> id -> row) },
  // each row { id, label, min, max, step, default, unit, choices (named values, in the
  // engine's order) }. A page builds those controls from the rows alone.
  kit.engineSettings = function (native) {
    return native("getEngineSettingsTable").then(function (t) {
      if (!t || typeof t !== "object" || Array.isArray(t) || kit.isFailure(t))
        throw new Error((t && t.error) || "the plug-in sent no engine settings");
      var byId = {};
      Object.keys(t).forEach(function (list) {
        if (!Array.isArray(t[list])) return;
        byId[list] = {};
        t[list].forEach(function (row) { if (row && row.id) byId[list][row.id] = row; });
      });
      return { lists: t, byId: byId };
    });
  };

  // A page's knob takes an engine setting's name, range, step and default; the value it
  // shows is held to the new range.
  kit.adoptEngineSetting = function (knob, row) {
    if (!knob || !knob.spec || !row) return;
    var s = knob.spec;
    s.label = row.label;
    s.min = row.min;
    s.max = row.max;
    s.step = row.step;
    s.fineStep = row.step >= 1 ? row.step : row.step / 10;
    s.defaultValue = row["default"];
    var name = knob.node.querySelector(".name");
    if (name) name.textContent = row.label;
    knob.dial.setAttribute("aria-label", row.label);
    knob.node.dataset.setting = row.id;
    var v = typeof knob.value === "number" && isFinite(knob.value) ? knob.value : row["default"];
    knob.show(Math.max(s.min, Math.min(s.max, v)));
  };

  // The hook of a page: the panel of every parameter behind the button `buttonId`
  // ("allParams"), failures in the message line `messageId` ("message"). options: title,
  // adoptKnobs (the page's knobs of host parameters take their definitions from the table).
  kit.pageParams = function (options) {
    options = options || {};
    var bridge = kit.bridge();
    var line = document.getElementById(options.messageId || "message");
    var message = line ? kit.messageLine(line) : null;
    return kit.paramsDrawer({
      native: bridge.native, on: bridge.on, title: options.title, adoptKnobs: !!options.adoptKnobs,
      button: document.getElementById(options.buttonId || "allParams"),
      onError: function (text) { if (message) message.show(text, "error"); }
    });
  };
})();
