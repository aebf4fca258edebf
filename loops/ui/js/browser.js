// The browser of the page of "Deze Loops": the catalog's status and update, search with
// sorts and filters (role, key, genre, tempo), packs, the downloaded and recent scopes,
// waveforms in the rows and pages. js/app.js hands it the native side and the lanes.
(function () {
  "use strict";

  var KEYS = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
  var PAGE = 50, WAVE_ROWS = 12;

  window.DezeBrowser = function (app) {
    var U = window.DezeUnits, kit = window.DezeKit;
    var $ = function (id) { return document.getElementById(id); };
    var native = app.native, showError = app.showError, showMessage = app.showMessage;
    var results = [], page = 1, totalPages = 1, scope = "all", pack = null, recent = [];
    // Each search, pack list and scope lookup is numbered; a reply is shown only while it
    // answers the newest, so a slow earlier reply never replaces the rows of a later one.
    var viewRun = 0;

    KEYS.forEach(function (k) {
      [k, k + "m"].forEach(function (value) {
        var o = document.createElement("option");
        o.value = value;
        o.textContent = value.length > 1 && value.slice(-1) === "m" ? value.slice(0, -1) + " minor" : value + " major";
        $("key").appendChild(o);
      });
    });

    function filters() {
      var request = { query: $("query").value, role: $("role").value, sort: $("sort").value || undefined };
      var key = $("key").value;
      if (key !== "all") {
        request.key = key.replace(/m$/, "");
        request.scale = /m$/.test(key) ? "Minor" : "Major";
      }
      if ($("genre").value) request.genre = $("genre").value;
      var bpm = parseInt($("bpm").value, 10);
      if (bpm > 0) { request.bpm = bpm; request.bpm_tolerance = 3; }
      return request;
    }

    // ---- searches --------------------------------------------------------------------

    function search(toPage) {
      page = Math.max(1, toPage || 1);
      app.scheduleSave();
      if (scope === "packs" && !pack) return searchPacks();
      if (scope === "owned" || scope === "recent") return searchScope();
      var request = filters();
      request.page = page;
      request.limit = PAGE;
      if (pack) request.packId = pack.id;
      var run = ++viewRun;
      return native("searchCatalog", request).then(function (reply) {
        if (run !== viewRun) return;
        if (!reply || !reply.success) {
          $("catalogText").textContent = "Search failed";
          showError("Search failed", reply);
          show([], 1);
          return;
        }
        $("catalogText").textContent = reply.total + " loops" + (pack ? " in \u201c" + pack.title + "\u201d" : "");
        $("catalogText").dataset.packIds = "";
        show(reply.sounds || [], reply.totalPages);
        notePacksOfResults(run);
      });
    }

    // The downloaded and recent scopes: the sounds the page knows by id, looked up again.
    function searchScope() {
      var ids = scope === "recent" ? recent.slice() : app.downloadedIds();
      var run = ++viewRun;
      if (!ids.length) {
        $("catalogText").textContent = scope === "recent" ? "Nothing previewed yet" : "No downloaded loops yet";
        show([], 1);
        return Promise.resolve();
      }
      return native("getSoundsByIds", { ids: ids }).then(function (reply) {
        if (run !== viewRun) return null;
        var sounds = reply && Array.isArray(reply.sounds) ? reply.sounds : [];
        if (!reply || reply.success === false) showError("The loops could not be looked up", reply);
        if (scope !== "owned") return sounds;
        var items = sounds.map(function (s) { return { id: String(s.id), title: s.title || "", localWavPath: s.localWavPath || "" }; });
        return native("checkLocalSoundWavs", { items: items }).then(function (check) {
          var files = (check && check.files) || {};
          return sounds.filter(function (s) {
            var f = files[String(s.id)];
            if (f && f.exists) s.localWavPath = f.filePath;
            return f && f.exists;
          });
        });
      }).then(function (sounds) {
        if (run !== viewRun) return;
        sounds = sounds || [];
        $("catalogText").textContent = sounds.length + (scope === "recent" ? " recent loops" : " downloaded loops");
        show(sounds, 1);
      });
    }

    function show(sounds, pages) {
      results = sounds;
      document.body.dataset.searches = Number(document.body.dataset.searches || 0) + 1;
      results.forEach(app.remember);
      totalPages = Math.max(1, pages || 1);
      $("pageInfo").textContent = page + " / " + totalPages;
      $("results").hidden = false;
      $("packs").hidden = true;
      renderResults();
    }

    function notePacksOfResults(run) {
      var ids = results.map(function (s) { return Number(s.id); }).filter(Boolean);
      if (!ids.length || pack) return;
      native("getPackIdsForSoundIds", { ids: ids }).then(function (packIds) {
        if (run !== viewRun || !Array.isArray(packIds)) return;
        var info = $("catalogText");
        info.textContent = info.textContent.replace(/ from \d+ packs$/, "") + " from " + packIds.length + " packs";
        info.dataset.packIds = packIds.join(",");
        info.title = "Show these packs";
      });
    }

    function row(s) {
      var li = document.createElement("li");
      li.dataset.soundId = s.id;
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = s.title || ("#" + s.id);
      name.title = name.textContent;
      var load = document.createElement("span");
      load.className = "load";
      var preview = document.createElement("button");
      preview.textContent = "\u25b6";
      preview.title = "Preview";
      preview.className = "preview";
      preview.onclick = function () { app.audition(s); };
      load.appendChild(preview);
      // Every row keeps a place for the drag button, so the lane buttons line up down the list.
      if (s.localWavPath) {
        var drag = document.createElement("button");
        drag.className = "drag";
        drag.textContent = "\u21f2";
        drag.title = "Hold and drag the WAV into the host";
        drag.onpointerdown = function () { dragFile(s); };
        load.appendChild(drag);
      } else {
        var slot = document.createElement("span");
        slot.className = "slot";
        load.appendChild(slot);
      }
      for (var i = 0; i < 4; ++i) {
        var b = document.createElement("button");
        b.textContent = String(i + 1);
        b.title = "Load into lane " + (i + 1);
        b.dataset.lane = i;
        b.onclick = (function (lane) { return function () { noteRecent(s); app.loadIntoLane(s, lane); }; })(i);
        load.appendChild(b);
      }
      var wave = document.createElement("canvas");
      wave.className = "wave";
      wave.width = 120;
      wave.height = 16;
      // The loop's tempo, key and length, then its pack: rows of one title differ by their
      // pack, so the facts give way first and the pack's name stays whole.
      var meta = document.createElement("span");
      meta.className = "meta";
      var facts = document.createElement("span");
      facts.className = "facts";
      facts.textContent = [s.bpm ? s.bpm + " BPM" : "", [s.key, s.scale].filter(Boolean).join(" "), U.seconds(s.duration)]
        .filter(Boolean).join(" \u00b7 ");
      meta.appendChild(facts);
      if (s.packTitle) {
        var packName = document.createElement("span");
        packName.className = "pack";
        packName.textContent = (facts.textContent ? " \u00b7 " : "") + s.packTitle;
        meta.appendChild(packName);
      }
      meta.title = meta.textContent;
      if (s.productId && !pack) {
        meta.classList.add("link");
        meta.title += "\nOpen the pack";
        meta.onclick = function () { openPack({ id: Number(s.productId), title: s.packTitle || "Pack" }); };
      }
      li.appendChild(name);
      li.appendChild(load);
      li.appendChild(wave);
      li.appendChild(meta);
      return li;
    }

    // The first rows get their waveform, one after the other so the plug-in's workers stay free.
    var waveRun = 0;
    function renderResults() {
      var list = $("results");
      list.textContent = "";
      results.forEach(function (s) { list.appendChild(row(s)); });
      var run = ++waveRun;
      var rows = [].slice.call(list.children, 0, WAVE_ROWS);
      rows.reduce(function (chain, li, i) {
        return chain.then(function () {
          if (run !== waveRun) return;
          var canvas = li.querySelector("canvas");
          U.drawWave(canvas, null, "#39415a");
          return U.peaksOf(native, results[i], 120).then(function (w) {
            if (run === waveRun && w) { U.drawWave(canvas, w.peaks); li.dataset.wave = "1"; }
          });
        });
      }, Promise.resolve());
    }

    function dragFile(s) {
      native("startNativeFileDrag", { id: String(s.id), title: s.title || "", localWavPath: s.localWavPath || "" }).then(function (reply) {
        window.dezePage.lastDrag = reply;
        if (!reply || reply.ok === false) showError("\u201c" + (s.title || s.id) + "\u201d could not be dragged out", reply);
      });
    }

    function noteRecent(s) {
      var id = String(s.id);
      recent = [id].concat(recent.filter(function (r) { return r !== id; })).slice(0, 50);
    }

    // ---- packs ---------------------------------------------------------------------------

    // `packIds`: only these packs (the packs of the listed loops), else the search's packs.
    function searchPacks(packIds) {
      var request = packIds ? { packIds: packIds, page: 1, limit: 100 } : { query: $("query").value, page: page, limit: 30 };
      if ($("genre").value) request.genre = $("genre").value;
      var sort = $("sort").value;
      if (sort === "newest" || sort === "random" || sort === "name_asc") request.sort = sort === "name_asc" ? "alpha" : sort;
      var run = ++viewRun;
      return native("searchPacks", request).then(function (reply) {
        if (run !== viewRun) return;
        if (!reply || !reply.success) { showError("Packs could not be searched", reply); return; }
        totalPages = Math.max(1, reply.totalPages || 1);
        $("pageInfo").textContent = page + " / " + totalPages;
        $("catalogText").textContent = reply.total + " packs";
        $("results").hidden = true;
        var list = $("packs");
        list.hidden = false;
        window.DezeKit.fillList(list, reply.packs || [], function (p, li) {
          li.dataset.packId = p.id;
          li.innerHTML = "";
          var name = document.createElement("span");
          name.className = "name";
          name.textContent = p.title;
          var meta = document.createElement("span");
          meta.className = "meta";
          meta.textContent = [p.label, p.soundCount + " sounds", (p.genres || []).join(", ")].filter(Boolean).join(" \u00b7 ");
          li.appendChild(name);
          li.appendChild(meta);
        }, function (p) { openPack({ id: p.id, title: p.title }); });
      });
    }

    function fillGenres() {
      return native("searchPacks", { limit: 200 }).then(function (reply) {
        var seen = {};
        ((reply && reply.packs) || []).forEach(function (p) { (p.genres || []).forEach(function (g) { seen[g] = true; }); });
        Object.keys(seen).sort().forEach(function (g) {
          var o = document.createElement("option");
          o.value = g;
          o.textContent = g;
          $("genre").appendChild(o);
        });
      });
    }

    function openPack(p) {
      pack = p;
      $("packBar").hidden = false;
      $("packTitle").textContent = p.title;
      $("packSummary").textContent = "";
      native("getPackSoundsSummary", { packId: p.id }).then(function (reply) {
        if (!reply || !reply.success) { showError("The pack could not be read", reply); return; }
        var loops = (reply.sounds || []).filter(function (s) { return s.category === "loop"; }).length;
        var bpms = (reply.sounds || []).map(function (s) { return s.bpm; }).filter(Boolean);
        $("packSummary").textContent = reply.totalSounds + " sounds \u00b7 " + loops + " loops" +
          (bpms.length ? " \u00b7 " + Math.min.apply(null, bpms) + "\u2013" + Math.max.apply(null, bpms) + " BPM" : "");
      });
      return search(1);
    }

    function setScope(next) {
      scope = next;
      pack = null;
      $("packBar").hidden = true;
      [].forEach.call(document.querySelectorAll(".scopes button"), function (b) { b.classList.toggle("on", b.dataset.scope === scope); });
      return search(1);
    }

    // ---- the catalog -----------------------------------------------------------------------

    // The catalog's state, asked every second until it is ready (with the download's
    // progress), then every few seconds as the page's check that the plug-in still answers.
    var catalogReady = false, wasUpdating = false, statusTimer = 0;
    function pollCatalog() {
      clearTimeout(statusTimer);
      return native("getCatalogStatus").then(function (status) {
        if (app.isLost()) return;
        if (!status || typeof status !== "object" || !("isReady" in status)) {
          app.setStatus((status && status.error) || "plug-in not reachable", "failed");
          statusTimer = setTimeout(pollCatalog, 2000);
          return;
        }
        // The poll runs every second or few: only what changed is written, as any write
        // makes the web view lay out and repaint the library and the bar around it.
        var bar = $("catalogProgress");
        kit.setIf($("catalogUpdate"), "disabled", !!status.isUpdating);
        if (status.isReady && !status.isUpdating) {
          app.setStatus(status.soundCount + " loops in the catalog", "ok");
          kit.setIf(bar, "hidden", true);
        } else {
          var progress = Number(status.progress) || 0;
          if (progress > 1) progress /= 100;
          var text = status.message || (status.isUpdating ? "Downloading the catalog\u2026" : "Catalog not ready");
          if (status.isUpdating && progress > 0) text += " " + Math.round(progress * 100) + " %";
          app.setStatus(status.isReady ? status.soundCount + " loops in the catalog" : "catalog not ready", status.isReady ? "ok" : "pending");
          kit.setText($("catalogText"), text);
          kit.setIf(bar, "hidden", !status.isUpdating);
          kit.setIf(bar, "value", Math.max(0, Math.min(1, progress)));
        }
        // The first ready catalog, and each one an update has just replaced, is searched at once.
        if (status.isReady && (!catalogReady || (wasUpdating && !status.isUpdating))) {
          catalogReady = true;
          if ($("genre").options.length < 2) fillGenres();
          search(page);
        }
        wasUpdating = !!status.isUpdating;
        statusTimer = setTimeout(pollCatalog, status.isReady && !status.isUpdating ? 3000 : 1000);
      });
    }

    function onCatalogUpdated(reply) {
      if (reply && reply.ok === false && reply.message)
        showMessage("Catalog update: " + reply.message, reply.isReady ? "info" : "error");
      catalogReady = false; // the next status search()es the new catalog
      pollCatalog();
    }

    // "from N packs" under a search lists those packs.
    $("catalogText").onclick = function () {
      var ids = (this.dataset.packIds || "").split(",").map(Number).filter(Boolean);
      if (!ids.length || scope !== "all" || pack) return;
      scope = "packs";
      [].forEach.call(document.querySelectorAll(".scopes button"), function (b) { b.classList.toggle("on", b.dataset.scope === scope); });
      searchPacks(ids);
    };

    $("catalogUpdate").onclick = function () {
      $("catalogUpdate").disabled = true;
      setTimeout(pollCatalog, 200);
      native("updateCatalogCache", { force: true }).then(function (reply) {
        if (reply && reply.ok === false) showError("The catalog could not be updated", reply);
        pollCatalog();
      });
    };

    $("searchForm").onsubmit = function (e) { e.preventDefault(); search(1); };
    ["role", "key", "genre", "sort"].forEach(function (id) { $(id).onchange = function () { search(1); }; });
    $("bpm").onchange = function () { search(1); };
    $("prevPage").onclick = function () { if (page > 1) search(page - 1); };
    $("nextPage").onclick = function () { if (page < totalPages) search(page + 1); };
    $("packClose").onclick = function () { setScope(scope === "packs" ? "packs" : "all"); };
    [].forEach.call(document.querySelectorAll(".scopes button"), function (b) { b.onclick = function () { setScope(b.dataset.scope); }; });

    return {
      search: search, pollCatalog: pollCatalog, onCatalogUpdated: onCatalogUpdated, openPack: openPack, noteRecent: noteRecent,
      page: function () { return page; }, setPage: function (p) { page = p; },
      recent: function () { return recent.slice(); }, setRecent: function (r) { recent = Array.isArray(r) ? r.map(String).slice(0, 50) : []; },
      view: function () {
        return { key: $("key").value, genre: $("genre").value, sort: $("sort").value, scope: scope };
      }
    };
  };
})();
