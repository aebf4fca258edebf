// The sampler page's own patches, settings and folders. "Patches" opens a sheet with the
// user's patch files ("listLocalPatches", newest first): each loads ("loadLocalPatch") or is
// deleted after a second click ("deleteLocalPatch"); the running patch is saved under a name
// with category, tags and notes ("saveLocalPatch"). "Settings" opens the settings sheet
// ("getPluginSettings" / "setPluginSettings"): pitch-bend range, loudness mode, window zoom,
// display latency, catalog updates, the samples folder (choose: "selectSamplesDirectory";
// open: "openFolderInOs") and the patch folder, and the maker's site ("openExternalUrl").
// Each layer gets a button that shows its sound's file ("revealSoundInExplorer"). The open
// sheet and the save form are kept in the page's saved state; failures show on the page.
(function () {
  "use strict";

  var page = window.samplerPage;
  if (!page) return;
  var ui = page.ui;
  var $ = function (id) { return document.getElementById(id); };
  var makerSite = "https://www.dezeaudio.com";

  function fresh() { return { sheet: "", name: "", category: "", tags: "", notes: "" }; }
  ui.patches = fresh();

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // --- the two buttons in the top bar and the sheet ---

  var actions = document.querySelector(".topbar .actions");
  var patchesButton = el("button", { id: "patchesOpen", title: "Your saved patches" }, "Patches");
  var settingsButton = el("button", { id: "settingsOpen", title: "Settings and folders" }, "Settings");
  actions.insertBefore(settingsButton, actions.firstChild);
  actions.insertBefore(patchesButton, actions.firstChild);

  var sheet = el("section", { id: "librarySheet", class: "sheet panel", hidden: "" });
  sheet.innerHTML =
    '<div class="sheet-head"><h2 id="sheetTitle">Patches</h2><button id="sheetClose" title="Close">\u2715</button></div>' +
    '<div class="sheet-body" id="patchPane">' +
    '  <ol id="patchList" class="patch-list"></ol>' +
    '  <form id="patchSave" class="patch-save" autocomplete="off">' +
    '    <h3>Save the running patch</h3>' +
    '    <label>Name <input id="patchSaveName" maxlength="120" placeholder="Untitled_Patch"></label>' +
    '    <label>Category <input id="patchSaveCategory" maxlength="60"></label>' +
    '    <label>Tags <input id="patchSaveTags" placeholder="lofi, keys"></label>' +
    '    <label>Notes <textarea id="patchSaveNotes" rows="3"></textarea></label>' +
    '    <button id="patchSaveButton" type="submit" class="primary">Save patch</button>' +
    '  </form>' +
    '</div>' +
    '<div class="sheet-body" id="settingsPane" hidden>' +
    '  <div class="settings-grid">' +
    '    <label>Pitch bend <select id="setPitchBend"><option value="2">\u00b12 semitones</option><option value="12">\u00b112 semitones</option></select></label>' +
    '    <label>Loudness <select id="setLufts"><option value="off">Off</option><option value="-14">\u221214 LUFS</option><option value="-18">\u221218 LUFS</option></select></label>' +
    '    <label>Window zoom <input id="setZoom" type="range" min="0.75" max="1.5" step="0.05"><b id="setZoomValue"></b></label>' +
    '    <label>Display latency <input id="setLatency" type="number" min="0" max="250" step="5"> ms</label>' +
    '    <label class="check"><input id="setAutoUpdate" type="checkbox"> Update the catalog when the window opens</label>' +
    '  </div>' +
    '  <div class="folder"><span class="muted">Samples</span> <code id="samplesPath"></code> <span id="samplesStats" class="muted"></span>' +
    '    <button id="samplesChoose" title="Choose another samples folder; its WAV files move along">Choose\u2026</button>' +
    '    <button id="samplesOpen">Open</button></div>' +
    '  <div class="folder"><span class="muted">Patches</span> <code id="presetsPath"></code>' +
    '    <button id="presetsOpen">Open</button></div>' +
    '  <div class="folder"><a id="makerSite" href="' + makerSite + '">dezeaudio.com</a></div>' +
    '</div>';
  document.getElementById("instrument").appendChild(sheet);

  var list = $("patchList");
  var settings = null; // the last "getPluginSettings" answer

  function showSheet(which) {
    ui.patches.sheet = which || "";
    sheet.hidden = !which;
    $("patchPane").hidden = which !== "patches";
    $("settingsPane").hidden = which !== "settings";
    $("sheetTitle").textContent = which === "settings" ? "Settings" : "Patches";
    patchesButton.classList.toggle("on", which === "patches");
    settingsButton.classList.toggle("on", which === "settings");
    if (which === "patches") refreshList();
    if (which === "settings") refreshSettings();
  }
  function toggleSheet(which) { showSheet(ui.patches.sheet === which ? "" : which); page.changed(); }
  patchesButton.addEventListener("click", function () { toggleSheet("patches"); });
  settingsButton.addEventListener("click", function () { toggleSheet("settings"); });
  $("sheetClose").addEventListener("click", function () { showSheet(""); page.changed(); });

  // --- patch list ---

  function when(text) {
    var d = new Date(text);
    return isNaN(d.getTime()) ? "" : d.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
  }

  function refreshList() {
    return page.call("The patches could not be listed", "listLocalPatches").then(function (entries) {
      list.textContent = "";
      if (!Array.isArray(entries)) return;
      if (!entries.length) list.appendChild(el("li", { class: "empty muted" }, "No saved patches yet"));
      entries.forEach(function (entry) {
        var li = el("li", { "data-file": entry.fileName });
        var text = el("div", { class: "text" });
        text.appendChild(el("span", { class: "name" }, entry.name));
        text.appendChild(el("span", { class: "muted meta" },
                            [entry.category, (entry.tags || []).join(", "), when(entry.updatedAt)].filter(Boolean).join(" \u00b7 ")));
        if (entry.notes) li.title = entry.notes;
        var load = el("button", { class: "load", title: "Load this patch" }, "Load");
        load.addEventListener("click", function () { loadPatch(entry); });
        var del = el("button", { class: "delete", title: "Delete this patch file" }, "\u2715");
        del.addEventListener("click", function () {
          // A second click deletes: a stray click never loses a patch.
          if (!del.classList.contains("armed")) { del.classList.add("armed"); del.textContent = "Delete?"; return; }
          page.call("The patch was not deleted", "deleteLocalPatch", { fileName: entry.fileName }).then(function (r) {
            if (r && r.ok === true) page.message.show("Deleted " + entry.name, "ok");
            else if (r && r.ok === false) page.message.show("The patch was not deleted: " + entry.fileName, "error");
            refreshList();
          });
        });
        li.appendChild(text); li.appendChild(load); li.appendChild(del);
        list.appendChild(li);
      });
    });
  }

  function loadPatch(entry) {
    return page.call("The patch was not loaded", "loadLocalPatch", entry.fileName).then(function (patch) {
      if (!patch || typeof patch !== "object" || Array.isArray(patch)) {
        page.message.show("The patch could not be read: " + entry.fileName, "error");
        return;
      }
      $("patchSaveName").value = ui.patches.name = patch.name || entry.name;
      $("patchSaveCategory").value = ui.patches.category = patch.category || "";
      $("patchSaveTags").value = ui.patches.tags = (Array.isArray(patch.tags) ? patch.tags : []).join(", ");
      $("patchSaveNotes").value = ui.patches.notes = patch.notes || patch.description || "";
      page.changed();
      page.message.show("Loaded " + (patch.name || entry.name), "ok");
      return page.takeSnapshot(false);
    });
  }

  ["Name", "Category", "Tags", "Notes"].forEach(function (field) {
    var input = $("patchSave" + field), key = field.toLowerCase();
    input.addEventListener("change", function () { ui.patches[key] = input.value; page.changed(); });
  });

  $("patchSave").addEventListener("submit", function (e) {
    e.preventDefault();
    var request = { name: $("patchSaveName").value, category: $("patchSaveCategory").value,
                    tags: $("patchSaveTags").value, notes: $("patchSaveNotes").value };
    page.call("The patch was not saved", "saveLocalPatch", request).then(function (r) {
      if (r && r.ok === true) page.message.show("Saved " + r.fileName, "ok");
      else if (r === false) page.message.show("The patch was not saved", "error");
      return refreshList();
    });
  });

  // --- settings ---

  function bytesText(n) {
    n = Number(n) || 0;
    return n >= 1073741824 ? (n / 1073741824).toFixed(1) + " GB" : (n / 1048576).toFixed(1) + " MB";
  }

  // A field the person is typing into (or dragging) keeps what they put there until they
  // commit it: a settings read that lands meanwhile never replaces it.
  var editing = {};
  ["setLatency", "setZoom"].forEach(function (id) {
    $(id).addEventListener("input", function () { editing[id] = true; });
    $(id).addEventListener("change", function () { editing[id] = false; });
  });
  function showValue(id, text) {
    if (!editing[id]) $(id).value = text;
  }

  function showSettings(s) {
    if (!s || typeof s !== "object") return;
    settings = s;
    $("setPitchBend").value = String(s.pitchBendRange);
    $("setLufts").value = String(s.luftsMode);
    showValue("setZoom", String(s.uiZoom));
    if (!editing.setZoom) $("setZoomValue").textContent = Number(s.uiZoom).toFixed(2) + "\u00d7";
    showValue("setLatency", String(s.visualLatencyMs));
    $("setAutoUpdate").checked = !!s.autoUpdateCatalog;
    $("samplesPath").textContent = s.samplesDirectory || "";
    $("samplesStats").textContent = (s.sampleFileCount || 0) + " WAV \u00b7 " + bytesText(s.sampleTotalBytes);
    $("presetsPath").textContent = s.presetsDirectory || "";
  }

  // Settings are read again after every change; only the newest read is shown, so a slower
  // answer to an earlier read never puts back a value changed since.
  var settingsReads = 0;
  function refreshSettings() {
    var read = ++settingsReads;
    return page.call("The settings could not be read", "getPluginSettings").then(function (s) {
      if (read === settingsReads) showSettings(s);
    });
  }

  function sendSetting(key, value) {
    var change = {};
    change[key] = value;
    page.call("The setting was not kept", "setPluginSettings", change).then(function (r) {
      if (r === true) refreshSettings();
    });
  }
  $("setPitchBend").addEventListener("change", function () { sendSetting("pitchBendRange", Number(this.value)); });
  $("setLufts").addEventListener("change", function () { sendSetting("luftsMode", this.value); });
  $("setZoom").addEventListener("input", function () { $("setZoomValue").textContent = Number(this.value).toFixed(2) + "\u00d7"; });
  $("setZoom").addEventListener("change", function () { sendSetting("uiZoom", Number(this.value)); });
  $("setLatency").addEventListener("change", function () { sendSetting("visualLatencyMs", Number(this.value)); });
  $("setAutoUpdate").addEventListener("change", function () { sendSetting("autoUpdateCatalog", this.checked); });

  $("samplesChoose").addEventListener("click", function () {
    page.call("The samples folder was not changed", "selectSamplesDirectory").then(function (r) {
      if (r && r.ok === true) {
        page.message.show("Samples folder set; " + r.movedFiles + " WAV files moved", "ok");
        refreshSettings();
      }
    });
  });
  $("samplesOpen").addEventListener("click", function () { page.call("The folder could not be opened", "openFolderInOs"); });
  $("presetsOpen").addEventListener("click", function () {
    if (settings) page.call("The folder could not be opened", "openFolderInOs", settings.presetsDirectory);
  });
  $("makerSite").addEventListener("click", function (e) {
    e.preventDefault();
    page.call("The site could not be opened", "openExternalUrl", makerSite);
  });

  // --- a layer's sound file ---

  // The layers stand once the plug-in's parameter table has come, before the saved state is
  // read: their buttons are added then.
  page.onStateLoaded(function () {
    [0, 1].forEach(addRevealButton);
  });
  function addRevealButton(index) {
    var head = document.querySelector("#layer" + index + " .head");
    if (!head || head.querySelector("button.reveal")) return;
    var show = el("button", { class: "reveal", title: "Show this layer\u2019s sound file" }, "File");
    show.addEventListener("click", function () {
      page.call("The layer's patch could not be read", "getEnginePatchSnapshot").then(function (patch) {
        var layer = patch && patch.layers && patch.layers[index];
        if (!layer) return;
        return page.call("The file could not be shown", "revealSoundInExplorer",
                         { localWavPath: layer.localWavPath || "", title: layer.title || "", id: String(layer.soundId || "") });
      });
    });
    head.appendChild(show);
  }

  page.onStateLoaded(function (pageState) {
    var saved = pageState && pageState.patches && typeof pageState.patches === "object" ? pageState.patches : {};
    ui.patches = fresh();
    ["name", "category", "tags", "notes"].forEach(function (key) {
      if (typeof saved[key] === "string") ui.patches[key] = saved[key];
    });
    $("patchSaveName").value = ui.patches.name;
    $("patchSaveCategory").value = ui.patches.category;
    $("patchSaveTags").value = ui.patches.tags;
    $("patchSaveNotes").value = ui.patches.notes;
    showSheet(saved.sheet === "patches" || saved.sheet === "settings" ? saved.sheet : "");
  });
})();
