// The library side of the page of "Deze Loops": catalog search and preview, the catalog's
// status (with the progress of a catalog download) and the user's loop stacks. js/app.js
// hands it the native side, the messages and the lanes.
(function () {
  "use strict";

  window.DezeLibrary = function (app) {
    var R = window.DezeRecords;
    var $ = function (id) { return document.getElementById(id); };
    var native = app.native, emit = app.emit, setStatus = app.setStatus, showMessage = app.showMessage;
    var endProgress = app.endProgress, showError = app.showError, remember = app.remember, soundOf = app.soundOf;
    var isFailure = app.isFailure;
    var loadIntoLane = app.loadIntoLane, applyLaneSettings = app.applyLaneSettings, scheduleSave = app.scheduleSave;
    var lanes = app.lanes;
    var results = [];
    var page = 1, totalPages = 1;

    // ---- library -----------------------------------------------------------------------

    function search(toPage) {
      page = Math.max(1, toPage || 1);
      var request = { query: $("query").value, role: $("role").value, page: page, limit: 50 };
      var bpm = parseInt($("bpm").value, 10);
      if (bpm > 0) { request.bpm = bpm; request.bpm_tolerance = 3; }
      scheduleSave();
      return native("searchCatalog", request).then(function (reply) {
        if (!reply || !reply.success) {
          $("catalogText").textContent = "Search failed";
          showError("Search failed", reply);
          results = [];
        } else {
          results = reply.sounds || [];
          results.forEach(remember);
          totalPages = Math.max(1, reply.totalPages || 1);
          $("catalogText").textContent = reply.total + " loops";
        }
        $("pageInfo").textContent = page + " / " + totalPages;
        renderResults();
      });
    }

    function renderResults() {
      var list = $("results");
      list.textContent = "";
      results.forEach(function (s) {
        var li = document.createElement("li");
        li.dataset.soundId = s.id;
        var name = document.createElement("span");
        name.textContent = s.title || ("#" + s.id);
        name.title = name.textContent;
        var load = document.createElement("span");
        load.className = "load";
        var preview = document.createElement("button");
        preview.textContent = "\u25b6";
        preview.title = "Preview";
        preview.className = "preview";
        preview.onclick = function () { audition(s); };
        load.appendChild(preview);
        for (var i = 0; i < 4; ++i) {
          var b = document.createElement("button");
          b.textContent = String(i + 1);
          b.title = "Load into lane " + (i + 1);
          b.dataset.lane = i;
          b.onclick = (function (lane) { return function () { loadIntoLane(s, lane); }; })(i);
          load.appendChild(b);
        }
        var meta = document.createElement("span");
        meta.className = "meta";
        meta.textContent = [s.bpm ? s.bpm + " BPM" : "", s.key || "", s.packTitle || ""].filter(Boolean).join(" · ");
        li.appendChild(name);
        li.appendChild(load);
        li.appendChild(meta);
        list.appendChild(li);
      });
    }

    function audition(s) {
      remember(s);
      var request = R.soundRequest(s);
      request.loop = true;
      request.volume = Number($("auditionVolume").value);
      request.category = s.category || "";
      native("playNativeAudition", request).then(function (reply) {
        if (!reply || reply.ok === false) showError("Could not preview \u201c" + (s.title || s.id) + "\u201d", reply);
      });
    }

    // The catalog's state, asked every second until it is ready (with the download's
    // progress), then every few seconds as the page's check that the plug-in still answers.
    var catalogReady = false, wasUpdating = false, statusTimer = 0;
    function pollCatalog() {
      clearTimeout(statusTimer);
      return native("getCatalogStatus").then(function (status) {
        if (app.isLost()) return;
        if (!status || typeof status !== "object" || !("isReady" in status)) {
          setStatus((status && status.error) || "plug-in not reachable", "failed");
          statusTimer = setTimeout(pollCatalog, 2000);
          return;
        }
        var bar = $("catalogProgress");
        if (status.isReady && !status.isUpdating) {
          setStatus(status.soundCount + " loops in the catalog", "ok");
          bar.hidden = true;
        } else {
          var progress = Number(status.progress) || 0;
          if (progress > 1) progress /= 100;
          var text = status.message || (status.isUpdating ? "Downloading the catalog\u2026" : "Catalog not ready");
          if (status.isUpdating && progress > 0) text += " " + Math.round(progress * 100) + " %";
          setStatus(status.isReady ? status.soundCount + " loops in the catalog" : "catalog not ready", status.isReady ? "ok" : "pending");
          $("catalogText").textContent = text;
          bar.hidden = !status.isUpdating;
          bar.value = Math.max(0, Math.min(1, progress));
        }
        // The first ready catalog, and each one an update has just replaced, is searched at once.
        if (status.isReady && (!catalogReady || (wasUpdating && !status.isUpdating))) {
          catalogReady = true;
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

    // ---- loop stacks ----------------------------------------------------------------------

    function stackPreset(name) {
      return {
        name: name,
        bpm: app.state() ? app.state().bpm : 120,
        updatedAt: new Date().toISOString(),
        arrangerTracks: lanes.map(function (l) { return R.laneRecord(l.track, soundOf(l.track.soundId)); })
      };
    }

    function listStacks() {
      return native("listLocalLoopStacks").then(function (list) {
        var ul = $("stacks");
        ul.textContent = "";
        if (!Array.isArray(list)) showError("Your stacks could not be listed", list);
        (Array.isArray(list) ? list : []).forEach(function (d) {
          var li = document.createElement("li");
          li.dataset.fileName = d.fileName;
          var name = document.createElement("span");
          name.textContent = d.name + (d.bpm ? " · " + d.bpm + " BPM" : "") + (d.laneCount ? " · " + d.laneCount + " lanes" : "");
          var load = document.createElement("button");
          load.textContent = "Load";
          load.onclick = function () { loadStack(d.fileName, d.name); };
          var del = document.createElement("button");
          del.textContent = "\u2715";
          del.title = "Delete";
          del.onclick = function () {
            native("deleteLocalLoopStack", { fileName: d.fileName }).then(function (reply) {
              if (!reply || !reply.ok) showError("\u201c" + d.name + "\u201d could not be deleted", reply);
              listStacks();
            });
          };
          li.appendChild(name);
          li.appendChild(load);
          li.appendChild(del);
          ul.appendChild(li);
        });
      });
    }

    // Every lane is emptied first ("clearAllTracks"): emptying one lane moves the lanes
    // behind it up, so lanes cleared one by one would shift the stack's sounds. Then each of
    // the stack's lanes loads into its own place and gets its settings.
    function loadStack(fileName, name) {
      return native("loadLocalLoopStack", { fileName: fileName }).then(function (reply) {
        if (!reply || !reply.ok || !reply.preset || !Array.isArray(reply.preset.arrangerTracks)) {
          showError("The stack \u201c" + name + "\u201d could not be read", reply);
          return;
        }
        var records = reply.preset.arrangerTracks.slice(0, 4);
        var seq = showMessage("Loading the stack \u201c" + name + "\u201d\u2026", "progress");
        return native("clearAllTracks").then(function (cleared) {
          if (isFailure(cleared)) {
            endProgress(seq);
            showError("The lanes could not be emptied for the stack \u201c" + name + "\u201d", cleared);
            return [false];
          }
          return Promise.all(records.map(function (r, i) {
            if (!r || !r.id) return Promise.resolve(true);
            return loadIntoLane(r, i, { context: "Stack \u201c" + name + "\u201d, lane " + (i + 1) }).then(function (res) {
              if (!res || !res.ok) return false;
              applyLaneSettings(i, r);
              return true;
            });
          }));
        }).then(function (oks) {
          if (oks.every(Boolean)) { endProgress(seq); showMessage("Loaded the stack \u201c" + name + "\u201d", "ok"); }
          emit("requestHostState");
          scheduleSave();
        });
      });
    }

    $("auditionStop").onclick = function () { native("stopNativeAudition"); };
    $("auditionVolume").oninput = function () { native("setNativeAuditionVolume", { volume: Number(this.value) }); scheduleSave(); };
    $("searchForm").onsubmit = function (e) { e.preventDefault(); search(1); };
    $("prevPage").onclick = function () { if (page > 1) search(page - 1); };
    $("nextPage").onclick = function () { if (page < totalPages) search(page + 1); };
    $("stackForm").onsubmit = function (e) {
      e.preventDefault();
      var name = $("stackName").value.trim();
      if (!name) { showMessage("Give the stack a name first", "info"); return; }
      native("saveLocalLoopStack", { name: name, preset: stackPreset(name) }).then(function (reply) {
        if (reply && reply.ok) showMessage("Saved the stack \u201c" + name + "\u201d", "ok");
        else showError("The stack \u201c" + name + "\u201d could not be saved", reply);
        scheduleSave();
        listStacks();
      });
    };

    return {
      search: search, pollCatalog: pollCatalog, onCatalogUpdated: onCatalogUpdated, listStacks: listStacks,
      page: function () { return page; }, setPage: function (p) { page = p; }
    };
  };
})();
