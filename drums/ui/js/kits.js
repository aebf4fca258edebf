// The drum page's kit library and setup: a drawer at the window's right edge with the user's
// kit files (save the current kit with its name, category, genre and tags; load; delete; the
// kits folder) and the settings (window zoom, display latency, loudness, export with effects,
// catalog updates, the samples folder and its move). Space pressed on the page outside a
// text field goes on to the host. Which drawer is open and the save form's text are kept in
// the page's saved state ("kits").
(function () {
  "use strict";
  var native = window.dezeNative, page = window.dezePage;
  var BASE_WIDTH = 1180;
  var ZOOMS = [0.75, 1, 1.25, 1.5];
  var LOUDNESS = window.DezeDrumsLoudness;

  // `kitName`: the name the person last saved or loaded the kit under; the page shows it and
  // the exports are named by it.
  var state = { panel: "", kitName: "", draft: { name: "", category: "", genre: "", tags: "" } };
  var settings = null;
  var kits = [];
  // The drawer's part of the page's saved state: saved with the view, handed back on opening.
  function keepState() { page.saveSoon(); }
  window.dezePageSections = window.dezePageSections || {};
  window.dezePageSections.kits = {
    save: function () { return JSON.parse(JSON.stringify(state)); },
    restore: readState,
  };

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(cls, text, onClick, title) {
    var b = el("button", cls, text);
    b.type = "button";
    if (title) b.title = title;
    b.addEventListener("click", onClick);
    return b;
  }

  // ---- the drawer ------------------------------------------------------------------------
  var tabs = el("nav", "kd-tabs");
  tabs.setAttribute("aria-label", "Kits and setup");
  // The tabs' words stand in a span of their own: a button's own text does not turn upright
  // in every web view, and would be cut to its first letters.
  function tab(text, panel) {
    var b = button("kd-tab", "", function () { openPanel(state.panel === panel ? "" : panel); });
    b.append(el("span", "vtext", text));
    return b;
  }
  var tabKits = tab("KITS", "kits");
  var tabSetup = tab("SETUP", "setup");
  tabKits.dataset.panel = "kits";
  tabSetup.dataset.panel = "setup";
  tabs.append(tabKits, tabSetup);

  var drawer = el("aside", "kd-drawer");
  drawer.id = "kitDrawer";
  drawer.hidden = true;
  var title = el("div", "kd-title");
  var close = button("kd-close", "×", function () { openPanel(""); }, "Close");
  var head = el("div", "kd-head");
  head.append(title, close);
  var message = el("div", "kd-message");
  message.id = "kitMessage";
  message.setAttribute("aria-live", "polite");
  var kitsPanel = el("section", "kd-panel");
  kitsPanel.dataset.panel = "kits";
  var setupPanel = el("section", "kd-panel");
  setupPanel.dataset.panel = "setup";
  drawer.append(head, kitsPanel, setupPanel, message);
  document.body.append(tabs, drawer);

  function say(text, isError) {
    message.textContent = text || "";
    message.dataset.error = isError ? "true" : "false";
  }

  function openPanel(panel) {
    state.panel = panel;
    drawer.hidden = !panel;
    drawer.dataset.panel = panel;
    title.textContent = panel === "kits" ? "User kits" : "Setup";
    [tabKits, tabSetup].forEach(function (t) { t.setAttribute("aria-pressed", String(t.dataset.panel === panel)); });
    [kitsPanel, setupPanel].forEach(function (p) { p.hidden = p.dataset.panel !== panel; });
    say("");
    if (panel === "kits") refreshKits();
    if (panel === "setup") refreshSettings();
    keepState();
  }

  // ---- kits ------------------------------------------------------------------------------
  var form = el("form", "kd-save");
  form.id = "kitSave";
  var fields = {};
  [["name", "Kit name"], ["category", "Category"], ["genre", "Genre"], ["tags", "Tags, comma separated"]]
    .forEach(function (f) {
      var input = el("input");
      input.name = f[0];
      input.placeholder = f[1];
      input.setAttribute("aria-label", f[1]);
      input.maxLength = 120;
      input.addEventListener("input", function () { state.draft[f[0]] = input.value; keepState(); });
      fields[f[0]] = input;
      form.append(input);
    });
  var saveButton = el("button", "kd-primary", "Save kit");
  saveButton.type = "submit";
  form.append(saveButton);
  form.addEventListener("submit", function (e) { e.preventDefault(); saveKit(); });

  var list = el("ol", "kd-list");
  list.id = "kitList";
  var kitsFoot = el("div", "kd-foot");
  kitsFoot.append(button("", "Open kits folder", function () {
    openFolder(settings && settings.kitsDirectory);
  }));
  kitsPanel.append(form, list, kitsFoot);

  function kitMeta(k) {
    var parts = [k.category];
    if (k.genre && k.genre !== k.category) parts.push(k.genre);
    parts.push(k.bpm + " BPM", k.patternBars + (k.patternBars === 1 ? " bar" : " bars"));
    return parts.join(" · ");
  }

  function drawKits() {
    list.textContent = "";
    if (!kits.length) {
      list.append(el("li", "kd-empty", "No saved kits yet. Name the current kit above and save it."));
      return;
    }
    kits.forEach(function (k) {
      var row = el("li", "kd-kit");
      row.dataset.file = k.fileName;
      var text = el("div", "kd-kit-text");
      // A file of the folder that is no kit is listed as what it is, with why, and cannot be
      // loaded (its Delete stays).
      var notKit = typeof k.problem === "string" && k.problem !== "";
      row.dataset.kit = notKit ? "false" : "true";
      var name = el("div", "kd-kit-name", k.name);
      name.title = k.name;
      text.append(name,
                  el("div", "kd-kit-meta", notKit ? "Not a kit: " + k.problem : kitMeta(k)));
      if (k.tags && k.tags.length) {
        var tags = el("div", "kd-tags");
        k.tags.forEach(function (t) { tags.append(el("span", "kd-tag", t)); });
        text.append(tags);
      }
      var load = button("kd-load", "Load", function () { loadKit(k); }, notKit ? k.problem : "");
      load.disabled = notKit;
      var del = button("kd-delete", "Delete", function () {
        if (del.dataset.armed === "true") deleteKit(k);
        else { del.dataset.armed = "true"; del.textContent = "Sure?"; }
      });
      row.append(text, load, del);
      list.append(row);
    });
  }

  function refreshKits() {
    return native.call("listLocalKits").then(function (reply) {
      kits = Array.isArray(reply) ? reply : [];
      drawKits();
    }, function (e) { say("The kit list could not be read: " + e.message, true); });
  }

  function setKitName(name) {
    state.kitName = String(name || "").trim();
    keepState();
    if (page.redraw) page.redraw();
  }

  function saveKit() {
    var tags = fields.tags.value.split(",").map(function (t) { return t.trim(); }).filter(Boolean);
    var request = { name: fields.name.value, category: fields.category.value, genre: fields.genre.value, tags: tags };
    return native.call("saveLocalKit", request).then(function (reply) {
      if (reply && reply.ok) setKitName(request.name);
      if (reply && reply.ok) say("Saved as " + reply.fileName + ".");
      else say("The kit could not be written" + (reply && reply.fileName ? " to " + reply.fileName : "") + ".", true);
      return refreshKits();
    }, function (e) { say("Saving failed: " + e.message, true); });
  }

  // A file that is no kit is refused by the plug-in, which then changes nothing: its reply
  // says why ({ok: false, error}).
  function loadKit(k) {
    return native.native("loadLocalKit", k.fileName).then(function (reply) {
      if (!reply || typeof reply !== "object" || Array.isArray(reply) || reply.ok === false) {
        say("“" + k.name + "” was not loaded: " + (reply && reply.error ? reply.error : "the file is not a kit") +
            ". Nothing changed.", true);
        return;
      }
      setKitName(reply.name || k.name);
      var keeping = Array.isArray(reply.lanesKeepingSounds) ? reply.lanesKeepingSounds : [];
      say("Loaded “" + k.name + "”." + (keeping.length ? " The kit names no sound for lane" +
          (keeping.length > 1 ? "s " : " ") + keeping.map(function (i) { return i + 1; }).join(", ") +
          ": " + (keeping.length > 1 ? "they keep their" : "it keeps its") + " current sound." : ""));
      if (page.refreshKit) page.refreshKit();
    }, function (e) { say("Loading failed: " + e.message, true); });
  }

  function deleteKit(k) {
    return native.call("deleteLocalKit", { fileName: k.fileName }).then(function (reply) {
      say(reply && reply.ok ? "Deleted “" + k.name + "”." : "“" + k.name + "” could not be deleted.", !(reply && reply.ok));
      return refreshKits();
    }, function (e) { say("Deleting failed: " + e.message, true); });
  }

  // ---- setup -----------------------------------------------------------------------------
  function row(label, control) {
    var r = el("div", "kd-row");
    r.append(el("span", "label", label), control);
    return r;
  }

  var zoomGroup = el("div", "kd-segments");
  zoomGroup.id = "zoomButtons";
  ZOOMS.forEach(function (z) {
    var b = button("kd-seg", Math.round(z * 100) + "%", function () { setZoom(z); });
    b.dataset.zoom = z;
    zoomGroup.append(b);
  });

  var latency = el("input");
  latency.type = "range";
  latency.min = 0;
  latency.max = 250;
  latency.step = 5;
  latency.id = "visualLatency";
  var latencyValue = el("span", "kd-value");
  var latencyBox = el("div", "kd-inline");
  latencyBox.append(latency, latencyValue);
  latency.addEventListener("input", function () { latencyValue.textContent = latency.value + " ms"; });
  latency.addEventListener("change", function () { apply({ visualLatencyMs: Number(latency.value) }); });

  var loudness = el("select");
  loudness.id = "loudnessMode";
  LOUDNESS.forEach(function (l) {
    var o = el("option", "", l[1]);
    o.value = l[0];
    loudness.append(o);
  });
  loudness.addEventListener("change", function () { apply({ luftsMode: loudness.value }); });

  function toggle(id, key) {
    var b = button("kd-toggle", "", function () {
      var on = b.getAttribute("aria-pressed") !== "true";
      var change = {};
      change[key] = on;
      apply(change);
    });
    b.id = id;
    return b;
  }
  var exportFx = toggle("exportFx", "exportFxProcessed");
  var autoUpdate = toggle("autoUpdate", "autoUpdateCatalog");

  var samplesPath = el("div", "kd-path");
  samplesPath.id = "samplesPath";
  var samplesButtons = el("div", "kd-inline");
  var chooseButton = button("", "Change…", chooseSamplesFolder, "Choose a new folder; its WAV files move along");
  chooseButton.id = "chooseSamples";
  var openSamples = button("", "Open", function () { openFolder(settings && settings.samplesDirectory); });
  openSamples.id = "openSamples";
  samplesButtons.append(chooseButton, openSamples);
  var website = button("kd-link", "dezeaudio.com", function () {
    native.call("openExternalUrl", "https://dezeaudio.com/");
  }, "Opens in your browser");

  setupPanel.append(row("Window", zoomGroup), row("Display latency", latencyBox), row("Loudness", loudness),
                    row("Export with effects", exportFx), row("Catalog updates", autoUpdate),
                    row("Samples folder", samplesPath), samplesButtons, row("Website", website));

  function drawSettings() {
    if (!settings) return;
    zoomGroup.querySelectorAll("button").forEach(function (b) {
      b.setAttribute("aria-pressed", String(Math.abs(Number(b.dataset.zoom) - settings.uiZoom) < 0.01));
    });
    latency.value = settings.visualLatencyMs;
    latencyValue.textContent = settings.visualLatencyMs + " ms";
    loudness.value = settings.luftsMode;
    [[exportFx, settings.exportFxProcessed], [autoUpdate, settings.autoUpdateCatalog]].forEach(function (t) {
      t[0].setAttribute("aria-pressed", String(!!t[1]));
      t[0].textContent = t[1] ? "On" : "Off";
    });
    samplesPath.textContent = settings.samplesDirectory;
    samplesPath.title = settings.samplesDirectory;
  }

  function refreshSettings() {
    return native.call("getPluginSettings").then(function (reply) {
      if (reply && typeof reply === "object") settings = reply;
      drawSettings();
      // The Master panel shows the same settings (loudness, display latency).
      if (page.redraw) page.redraw();
    }, function (e) { say("The settings could not be read: " + e.message, true); });
  }

  function apply(change) {
    return native.call("setPluginSettings", change).then(function (reply) {
      if (reply !== true) say("The plug-in did not take the setting.", true);
      return refreshSettings();
    }, function (e) { say("The setting failed: " + e.message, true); });
  }

  function setZoom(zoom) {
    return apply({ uiZoom: zoom }).then(function () {
      return native.call("setWindowSize", { width: Math.round(BASE_WIDTH * zoom) });
    });
  }

  function chooseSamplesFolder() {
    say("Choose the folder in the dialog…");
    return native.native("selectSamplesDirectory").then(function (reply) {
      if (reply && reply.ok)
        say("Samples folder changed; " + reply.movedFiles + (reply.movedFiles === 1 ? " WAV file" : " WAV files") +
            " moved.");
      else say("The samples folder stays as it was.");
      return refreshSettings();
    }, function (e) { say("Choosing the folder failed: " + e.message, true); });
  }

  function openFolder(path) {
    if (path) native.call("openFolderInOs", path);
  }

  // ---- the page's keys and saved state ---------------------------------------------------
  document.addEventListener("keydown", function (e) {
    if (e.code !== "Space" || e.repeat) return;
    var t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable))
      return;
    e.preventDefault();
    native.call("forwardSpaceToHost");
  });

  function readState(saved) {
    if (!saved || typeof saved !== "object") return;
    var d = saved.draft && typeof saved.draft === "object" ? saved.draft : {};
    Object.keys(state.draft).forEach(function (k) {
      if (typeof d[k] === "string") { state.draft[k] = d[k]; fields[k].value = d[k]; }
    });
    if (typeof saved.kitName === "string") state.kitName = saved.kitName;
    if (saved.panel === "kits" || saved.panel === "setup") openPanel(saved.panel);
  }

  window.dezeKits = {
    state: function () { return JSON.parse(JSON.stringify(state)); },
    kits: function () { return kits.slice(); },
    settings: function () { return settings; },
    apply: apply,
    kitName: function () { return state.kitName; },
  };
  refreshSettings();
})();
