// The sound list of the sampler page: each sound can be previewed ("playBrowserAudition")
// and loaded into layer A or B ("loadLayerSound"); "Load both" loads the first two as a
// patch in one call ("loadPatchLayersBatch"); "Keep" downloads the listed sounds' WAV files
// into the samples folder ("downloadClaimedPackWavs") and "Save patch" the two layers'
// sounds with a copy in the patch's own folder ("downloadUnlockedPatchWavs"). The list is
// filled by the page's search (window.samplerLoading.setSounds); the preview volume and the
// list are kept in the page's saved state. Failures show on the page's message line.
(function () {
  "use strict";

  var page = window.samplerPage;
  var root = document.getElementById("soundBrowser");
  if (!page || !root) return;

  var ui = page.ui;
  ui.loading = ui.loading || { volume: 0.85, sounds: [] };

  root.innerHTML =
    '<div class="browser-head"><h2>Sounds</h2>' +
    '<label class="muted" title="Preview volume">Vol <input id="previewVolume" type="range" min="0" max="1.5" step="0.01"></label>' +
    '<button id="loadBoth" title="Load the first two sounds into layers A and B">A+B</button>' +
    '<button id="keepSounds" title="Download the listed sounds into the samples folder">Keep</button>' +
    '<button id="savePatchSounds" title="Save the layers\u2019 sounds with this patch">Save</button></div>' +
    '<ol id="soundList" class="sound-list"></ol>' +
    '<div id="soundStatus" class="muted sound-status"></div>';
  var list = document.getElementById("soundList");
  var volume = document.getElementById("previewVolume");
  var status = document.getElementById("soundStatus");

  function say(text) { status.textContent = text; }
  function fail(text) { page.message.show(text, "error"); say(text); }

  function loadRequest(sound, layerIndex) {
    return {
      layerIndex: layerIndex, id: String(sound.id), title: sound.title || "",
      packTitle: sound.packTitle || "", labelName: sound.labelName || "",
      audioUrl: sound.audioUrl || "", localWavPath: sound.localWavPath || "",
      rootKey: sound.rootKey || "", tagsStr: sound.tagsStr || ""
    };
  }

  // A layer's waveform overview (its "peaks", 0..1) as bars in the layer's wave strip.
  function drawWave(index, peaks) {
    var wave = document.querySelector("#layer" + index + " .wave");
    if (!wave) return;
    var old = wave.querySelector("svg");
    if (old) wave.removeChild(old);
    if (!Array.isArray(peaks) || !peaks.length) return;
    var ns = "http://www.w3.org/2000/svg", svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 " + peaks.length + " 2");
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("class", "peaks");
    var d = "";
    peaks.forEach(function (p, i) {
      var h = Math.max(0.01, Math.min(1, Number(p) || 0));
      d += "M" + (i + 0.5) + " " + (1 - h) + "V" + (1 + h);
    });
    var path = document.createElementNS(ns, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
    wave.insertBefore(svg, wave.firstChild);
  }

  // The page shows the engine's patch again, titles, settings and waveforms included.
  function refresh() {
    return page.takeSnapshot(false).then(function (patch) {
      ((patch && patch.layers) || []).slice(0, 2).forEach(function (l, i) {
        drawWave(i, l && l.isLoaded ? l.peaks : []);
      });
      return patch;
    });
  }

  function loadInto(sound, layerIndex) {
    say("Loading " + (sound.title || sound.id) + " into " + "AB"[layerIndex] + "\u2026");
    return page.call("The sound was not loaded", "loadLayerSound", loadRequest(sound, layerIndex)).then(function (r) {
      if (!r || r.ok !== true) {
        fail("The sound was not loaded: " + (sound.title || sound.id) + (r && r.error ? ": " + r.error : ""));
        return;
      }
      say("Layer " + "AB"[r.layerIndex] + ": " + (r.layer && r.layer.title));
      return refresh();
    });
  }

  function preview(sound) {
    return page.call("The preview failed", "playBrowserAudition", {
      id: String(sound.id), audioUrl: sound.audioUrl || "", localWavPath: sound.localWavPath || "",
      volume: ui.loading.volume
    }).then(function (r) {
      if (r !== true) fail("The preview could not be played: " + (sound.title || sound.id));
      else say("Previewing " + (sound.title || sound.id));
    });
  }

  function loadBoth() {
    var sounds = ui.loading.sounds.slice(0, 2);
    if (sounds.length === 0) { fail("No sounds listed to load"); return; }
    var requests = sounds.map(function (s, i) { return loadRequest(s, i); });
    return page.call("The patch was not loaded", "loadPatchLayersBatch", requests).then(function (r) {
      if (!Array.isArray(r)) { fail("The patch was not loaded"); return; }
      var failed = r.filter(function (e) { return !e.ok; });
      if (failed.length)
        fail(failed.length + " of " + r.length + " sounds were not loaded \u00b7 " + failed.map(function (e) {
          var sound = sounds[r.indexOf(e)] || {};
          return (sound.title || sound.id || "Layer " + "AB"[e.layerIndex]) + ": " + (e.error || "it could not be loaded");
        }).join("; "));
      else say("Both layers loaded");
      return refresh();
    });
  }

  function distinct(list) {
    var ids = list.map(String);
    return ids.filter(function (v, i) { return ids.indexOf(v) === i; }).length;
  }

  function downloadItem(sound, layerIndex) {
    var item = { soundId: String(sound.id), title: sound.title || "", downloadUrl: sound.downloadUrl || "" };
    if (layerIndex !== undefined) item.layerIndex = layerIndex;
    return item;
  }

  // The answer of "Keep" or "Save": how many sounds were written, and why each other sound
  // was not ("failed": soundId, title, reason). `items` are the sounds asked for: a sound in
  // both layers is asked for twice and written once, so sounds are counted, not requests.
  function showKept(r, items, what) {
    if (!r || r.ok !== true || !Array.isArray(r.files)) { fail(what + " failed"); return; }
    // The listed sounds now point at their local files.
    r.files.forEach(function (f) {
      ui.loading.sounds.forEach(function (s) { if (String(s.id) === f.soundId) s.localWavPath = f.localWavPath; });
    });
    page.changed();
    render();
    var asked = distinct(items.map(function (i) { return i.soundId; }));
    var saved = distinct(r.files.map(function (f) { return f.soundId; }));
    var text = saved + " of " + asked + (asked === 1 ? " sound saved" : " sounds saved");
    if (saved && items.length > asked) text += " \u00b7 one file for both layers";
    if (typeof r.sampleFileCount === "number") text += " \u00b7 " + r.sampleFileCount + " WAV files in the samples folder";
    if (saved >= asked) { say(text); return; }
    var failed = Array.isArray(r.failed) ? r.failed : [];
    failed = failed.filter(function (f, i) {
      return failed.findIndex(function (g) { return g.soundId === f.soundId; }) === i;
    });
    var reasons = failed.slice(0, 3).map(function (f) {
      return (f.title || "Sound " + f.soundId) + ": " + f.reason;
    });
    if (failed.length > 3) reasons.push("and " + (failed.length - 3) + " more");
    fail(text + (reasons.length ? " \u00b7 " + reasons.join("; ") : ""));
  }

  function keep() {
    var items = ui.loading.sounds.map(function (s) { return downloadItem(s); });
    if (!items.length) { fail("No sounds listed to keep"); return; }
    say("Downloading " + items.length + " sounds\u2026");
    return page.call("The download failed", "downloadClaimedPackWavs", { items: items }).then(function (r) {
      showKept(r, items, "The download");
    });
  }

  // The layers' sounds as the engine holds them (a restored project's included).
  function savePatch() {
    return page.call("The layers could not be read", "getEnginePatchSnapshot").then(function (patch) {
      var items = [];
      ((patch && patch.layers) || []).slice(0, 2).forEach(function (l, i) {
        if (l && l.isLoaded && String(l.soundId || "") !== "")
          items.push(downloadItem({ id: l.soundId, title: l.title, downloadUrl: l.audioUrl }, i));
      });
      if (!items.length) { fail("Load a listed sound into a layer first"); return; }
      var name = document.getElementById("patchName").textContent;
      say("Saving the patch's sounds\u2026");
      return page.call("The patch's sounds were not saved", "downloadUnlockedPatchWavs",
                       { patchName: name, items: items }).then(function (r) {
        showKept(r, items, "Saving the patch's sounds");
        if (r && r.ok === true) return refresh();
      });
    });
  }

  function button(text, title, action) {
    var b = document.createElement("button");
    b.textContent = text;
    b.title = title;
    b.addEventListener("click", action);
    return b;
  }

  function render() {
    list.textContent = "";
    ui.loading.sounds.forEach(function (sound) {
      var row = document.createElement("li");
      row.dataset.id = String(sound.id);
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = sound.title || ("Sound " + sound.id);
      name.title = (sound.packTitle ? sound.packTitle + " \u00b7 " : "") + (sound.localWavPath ? "on disk" : "online");
      row.appendChild(button("\u25b6", "Preview", function () { preview(sound); }));
      row.appendChild(name);
      if (sound.localWavPath) row.classList.add("local");
      row.appendChild(button("A", "Load into layer A", function () { loadInto(sound, 0); }));
      row.appendChild(button("B", "Load into layer B", function () { loadInto(sound, 1); }));
      list.appendChild(row);
    });
    if (!ui.loading.sounds.length) say("No sounds listed yet: search the catalog to fill the list.");
    else if (/^No sounds listed/.test(status.textContent)) say("");
  }

  volume.addEventListener("change", function () { ui.loading.volume = Number(volume.value); page.changed(); });
  document.getElementById("loadBoth").addEventListener("click", loadBoth);
  document.getElementById("keepSounds").addEventListener("click", keep);
  document.getElementById("savePatchSounds").addEventListener("click", savePatch);

  function showSaved() {
    var saved = page.ui.loading;
    if (!saved || typeof saved !== "object") saved = {};
    ui.loading = {
      volume: typeof saved.volume === "number" ? Math.max(0, Math.min(1.5, saved.volume)) : 0.85,
      sounds: Array.isArray(saved.sounds) ? saved.sounds.filter(function (s) { return s && typeof s === "object"; }) : []
    };
    page.ui.loading = ui.loading;
    volume.value = String(ui.loading.volume);
    render();
  }
  page.onStateLoaded(function () { showSaved(); refresh(); });
  showSaved();
  // A layer the reopened project's reload (or its "Try again") has brought back is shown with
  // its title and waveform, as one the page loaded.
  document.addEventListener("dezekit-reloads", function (e) { if (e.detail.back.length) refresh(); });

  window.samplerLoading = {
    // Shows a list of sound objects (id, title, packTitle, audioUrl, localWavPath, and
    // downloadUrl where the WAV can be downloaded) and keeps it with the page's state.
    setSounds: function (sounds) {
      ui.loading.sounds = (sounds || []).filter(function (s) { return s && typeof s === "object"; }).map(function (s) {
        return { id: s.id, title: s.title || "", packTitle: s.packTitle || "", labelName: s.labelName || "",
                 audioUrl: s.audioUrl || "", localWavPath: s.localWavPath || "", downloadUrl: s.downloadUrl || "",
                 rootKey: s.rootKey || "", tagsStr: s.tagsStr || "" };
      });
      render();
      page.changed();
    },
    // Shows the engine's patch again with both layers' waveforms.
    refresh: refresh
  };
})();
