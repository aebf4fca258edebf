// The catalog pane of the sampler page, above the sound list: the catalog's status and
// update check ("getCatalogStatus", "checkCatalogUpdate"), a tonal one-shot search by text,
// instrument category and pack ("searchTonalOneShots", "searchPacks",
// "getPackSoundsSummary"), the sounds already in the samples folder
// ("getOwnedDiskSoundIds", "getSoundsByIds"), the packs of the listed sounds
// ("getPackIdsForSoundIds") and the patch inspirer ("inspirePatch"), whose patch is applied
// to the engine and whose two sounds are loaded into the layers. Results fill the sound list
// (window.samplerLoading.setSounds). The search texts are kept in the page's saved state.
(function () {
  "use strict";

  var page = window.samplerPage;
  var loading = window.samplerLoading;
  var browser = document.getElementById("soundBrowser");
  if (!page || !loading || !browser) return;

  var ui = page.ui;
  var categories = [["all", "All"], ["808_sub", "808 & Sub"], ["plucks_bells", "Plucks & Bells"],
                    ["lush_pads", "Lush Pads"], ["keys_lofi", "Keys & Lo-Fi"], ["synth_leads", "Synth Leads"],
                    ["vocal", "Vocal"], ["strings_brass", "Strings/Brass"], ["chords_stabs", "Chords"]];

  var pane = document.createElement("div");
  pane.id = "catalogSearch";
  pane.className = "catalog-search";
  pane.innerHTML =
    '<div class="catalog-line"><span id="catalogLed" class="led" title="Catalog"></span>' +
    '<span id="catalogStatus" class="muted catalog-status">Catalog\u2026</span>' +
    '<button id="catalogUpdate" title="Check for a newer catalog">Update</button></div>' +
    '<div class="catalog-line"><input id="searchText" type="search" placeholder="Search sounds" spellcheck="false">' +
    '<button id="searchGo" title="Search the catalog">Search</button></div>' +
    '<div class="catalog-line"><select id="searchCategory" title="Instrument"></select>' +
    '<select id="searchPack" title="Pack"><option value="0">All packs</option></select></div>' +
    '<div class="catalog-line"><button id="ownedSounds" title="List the sounds already in the samples folder">On disk</button>' +
    '<button id="listedPacks" title="Show only the packs of the listed sounds">Their packs</button>' +
    '<button id="inspire" class="accent" title="A new patch with two sounds from the catalog">Inspire</button></div>';
  // The pane stands beside the sound list: the list keeps the panel's full height.
  var main = document.createElement("div");
  main.className = "browser-main";
  while (browser.firstChild) main.appendChild(browser.firstChild);
  browser.classList.add("with-catalog");
  browser.appendChild(pane);
  browser.appendChild(main);

  var $ = function (id) { return document.getElementById(id); };
  var text = $("searchText"), category = $("searchCategory"), pack = $("searchPack"), status = $("catalogStatus");
  categories.forEach(function (c) {
    var o = document.createElement("option");
    o.value = c[0];
    o.textContent = c[1];
    category.appendChild(o);
  });

  function fail(what, reply) {
    var detail = reply && reply.error ? ": " + reply.error : "";
    page.message.show(what + detail, "error");
  }

  function keep() {
    ui.search = { query: text.value, category: category.value, packId: Number(pack.value) || 0 };
    page.changed();
  }

  // The catalog's state: ready (its counts), updating (the update's own words and share) or
  // not there yet, which is a state to show with Update beside it, not a fault.
  var catalogReady = false;
  function showStatus(s) {
    if (!s || typeof s !== "object") return;
    $("catalogLed").classList.toggle("on", s.isReady === true);
    $("catalogUpdate").classList.toggle("accent", s.isReady !== true && !s.isUpdating);
    // While the plug-in is still counting, its figures are stand-ins: none is shown.
    status.textContent = s.isUpdating
      ? (s.message || "Updating") + " " + Math.round((Number(s.progress) || 0) * 100) + "%"
      : s.counting ? "Counting the catalog\u2026"
      : s.isReady ? s.tonalCount + " sounds \u00b7 " + s.packCount + " packs \u00b7 v" + s.version
                  : "No catalog yet: Update downloads it";
    var becameReady = s.isReady === true && !catalogReady;
    catalogReady = s.isReady === true;
    // The pack list follows the catalog once it is there (the first download's included).
    if (becameReady && !s.isUpdating) loadPacks();
  }

  // Asks for the status; while an update runs (one of the window's own, or the first
  // download at opening) it asks again every half second until the update ends, while the
  // counts are still being taken every second, and while there is no catalog every two
  // seconds, so a download that starts later shows too.
  var polling = null;
  function refreshStatus() {
    return page.call("The catalog status failed", "getCatalogStatus").then(function (s) {
      showStatus(s);
      var again = !s || typeof s !== "object" ? 0 : s.isUpdating ? 500 : s.counting ? 1000 : s.isReady ? 0 : 2000;
      if (again && !polling) polling = setTimeout(function () { polling = null; refreshStatus(); }, again);
      return s;
    });
  }

  function update() {
    status.textContent = "Checking for a newer catalog\u2026";
    var poll = setInterval(refreshStatus, 500);
    return page.call("The catalog update failed", "checkCatalogUpdate", true).then(function (r) {
      clearInterval(poll);
      if (!r || r.ok !== true) fail("The catalog update failed", { error: r && r.message });
      else page.message.show(r.message, "ok");
      // A new catalog lists its packs again; without one the update's own answer stays.
      catalogReady = false;
      return refreshStatus();
    });
  }

  function loadPacks(packIds) {
    var request = { limit: 200, sort: "az" };
    if (packIds) request.packIds = packIds;
    return page.call("The packs were not listed", "searchPacks", request).then(function (r) {
      if (!r || r.success !== true) { if (r) fail("The packs were not listed", r); return; }
      var chosen = pack.value;
      pack.textContent = "";
      var all = document.createElement("option");
      all.value = "0";
      all.textContent = packIds ? "Their " + r.packs.length + " packs" : "All packs";
      pack.appendChild(all);
      r.packs.forEach(function (p) {
        var o = document.createElement("option");
        o.value = String(p.id);
        o.textContent = p.name + " (" + p.soundCount + ")";
        pack.appendChild(o);
      });
      pack.value = pack.querySelector("option[value='" + chosen + "']") ? chosen : "0";
    });
  }

  // Sound objects of the catalog as the sound list takes them.
  function listed(sounds) {
    return (sounds || []).map(function (s) {
      return Object.assign({}, s, { downloadUrl: s.downloadUrl || s.audioUrl || "" });
    });
  }

  function search() {
    keep();
    var request = { query: text.value, category: category.value, limit: 60 };
    if (Number(pack.value) > 0) request.packId = Number(pack.value);
    return page.call("The search failed", "searchTonalOneShots", request).then(function (r) {
      if (!r || r.success !== true) { if (r) fail("The search failed", r); return; }
      loading.setSounds(listed(r.sounds));
      page.message.show(r.total + " sounds found", "ok");
    });
  }

  function packChosen() {
    keep();
    var id = Number(pack.value);
    if (id > 0)
      page.call("The pack was not read", "getPackSoundsSummary", { packId: id }).then(function (r) {
        if (!r || r.success !== true) { if (r) fail("The pack was not read", r); return; }
        var local = r.sounds.filter(function (s) { return s.localWavPath; }).length;
        status.textContent = r.totalSounds + " sounds in this pack \u00b7 " + local + " on disk";
      });
    search();
  }

  function owned() {
    return page.call("The samples folder was not read", "getOwnedDiskSoundIds").then(function (ids) {
      if (!Array.isArray(ids)) return;
      if (!ids.length) { page.message.show("No catalog sounds in the samples folder yet", "ok"); loading.setSounds([]); return; }
      return page.call("The sounds were not read", "getSoundsByIds", { ids: ids }).then(function (r) {
        if (!r || r.success !== true) { if (r) fail("The sounds were not read", r); return; }
        loading.setSounds(listed(r.sounds));
        page.message.show(r.total + " sounds on disk", "ok");
      });
    });
  }

  function listedPacks() {
    var ids = ui.loading && Array.isArray(ui.loading.sounds) ? ui.loading.sounds.map(function (s) { return s.id; }) : [];
    return page.call("The packs were not found", "getPackIdsForSoundIds", ids).then(function (packIds) {
      if (!Array.isArray(packIds)) return;
      return loadPacks(packIds.length ? packIds : [0]);
    });
  }

  function layerRequest(sound, index) {
    return { layerIndex: index, id: String(sound.id), title: sound.title || "", packTitle: sound.packTitle || "",
             labelName: sound.labelName || "", audioUrl: sound.audioUrl || "", localWavPath: sound.localWavPath || "",
             rootKey: sound.rootKey || "", tagsStr: sound.tagsStr || "" };
  }

  // The inspirer's patch, applied whole or not at all: its two sounds are fetched before
  // anything changes, and only when both are in the layers do its settings and name follow.
  function inspire() {
    var request = { category: category.value === "all" ? "" : category.value };
    $("inspire").disabled = true;
    return page.call("No patch was made", "inspirePatch", request).then(function (r) {
      if (!r || r.success !== true) { if (r) fail("No patch was made", r); return; }
      var synth = Object.assign({}, r.synth);
      var layers = [synth.layerASynth, synth.layerBSynth];
      delete synth.layerASynth;
      delete synth.layerBSynth;
      var sounds = [r.layerA, r.layerB];
      var requests = [];
      sounds.forEach(function (s, i) { if (s) requests.push(layerRequest(s, i)); });
      var loads = requests.length
        ? page.call("The patch's sounds were not loaded", "loadPatchLayersBatch", requests, { whole: true })
        : Promise.resolve([]);
      return loads.then(function (loaded) {
        var failed = Array.isArray(loaded) ? loaded.filter(function (e) { return !e.ok; }).length : requests.length;
        if (failed) {
          fail("No patch was made: its sounds could not be fetched from the media host; the patch is unchanged");
          return;
        }
        return Promise.all([
          page.call("The patch was not applied", "updateSynthParams", synth),
          page.call("Layer A was not set", "updateLayerParams", 0, layers[0] || {}),
          page.call("Layer B was not set", "updateLayerParams", 1, layers[1] || {})
        ]).then(function () {
          // The patch's title becomes the running patch's name (the header and a saved patch
          // show it); then the page shows the engine's patch with both layers' waveforms.
          return page.call("The patch's name was not set", "applyPatchPresetObject",
                           { name: synth.patchTitle || "Inspired Patch", category: r.category || "" });
        }).then(function () {
          loading.setSounds(listed(sounds.filter(Boolean)));
          page.message.show("Inspired: " + synth.patchTitle, "ok");
          return loading.refresh ? loading.refresh() : page.takeSnapshot(false);
        });
      });
    }).then(function () { $("inspire").disabled = false; }, function () { $("inspire").disabled = false; });
  }

  $("catalogUpdate").addEventListener("click", update);
  $("searchGo").addEventListener("click", search);
  text.addEventListener("keydown", function (e) { if (e.key === "Enter") search(); });
  category.addEventListener("change", function () { keep(); search(); });
  pack.addEventListener("change", packChosen);
  $("ownedSounds").addEventListener("click", owned);
  $("listedPacks").addEventListener("click", listedPacks);
  $("inspire").addEventListener("click", inspire);

  function showSaved() {
    var s = ui.search && typeof ui.search === "object" ? ui.search : {};
    text.value = typeof s.query === "string" ? s.query : "";
    category.value = categories.some(function (c) { return c[0] === s.category; }) ? s.category : "all";
    ui.search = { query: text.value, category: category.value, packId: Number(s.packId) || 0 };
  }
  // The page's saved state is read back by the page; the search texts are taken from it here.
  page.onStateLoaded(function () {
    page.call("The page's state was not read", "loadPluginInstanceState").then(function (saved) {
      try {
        var state = typeof saved === "string" && saved ? JSON.parse(saved) : null;
        if (state && state.search && typeof state.search === "object") ui.search = state.search;
      } catch (e) { /* a state of another shape keeps the defaults */ }
      showSaved();
    });
  });
  showSaved();
  refreshStatus();
})();
