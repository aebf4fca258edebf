// Loop stacks on the page of "Deze Loops": the generator (a style, the instance's seed and
// the lanes' locks) and the user's saved stacks (save, list, load, delete).
(function () {
  "use strict";

  window.DezeStacks = function (app) {
    var R = window.DezeRecords;
    var $ = function (id) { return document.getElementById(id); };
    var native = app.native, showError = app.showError, showMessage = app.showMessage;
    var lanes = app.lanes;

    // ---- the generator -----------------------------------------------------------------

    // Fills the unlocked lanes with loops of one style that fit together; the same seed,
    // style and lanes give the same stack.
    function generate() {
      var locked = lanes.map(function (l) { return !!l.track.isLocked; });
      if (locked.every(Boolean)) { showMessage("Every lane is locked", "info"); return Promise.resolve(); }
      var seed = parseInt($("seed").value, 10) || (app.state() && app.state().instanceSeed) || 1;
      var request = {
        preset: $("genPreset").value, seed: seed, lockedSlots: locked,
        excludeIds: lanes.filter(function (l) { return l.track.isLoaded; }).map(function (l) { return Number(l.track.soundId); })
      };
      var lockedBpm = lanes.filter(function (l) { return l.track.isLocked && l.track.bpm; }).map(function (l) { return l.track.bpm; })[0];
      if (lockedBpm) request.targetBpm = Math.round(lockedBpm);
      var seq = showMessage("Generating a stack\u2026", "progress");
      return native("generateLoopStack", request).then(function (reply) {
        app.endProgress(seq);
        if (!reply || !reply.success || !Array.isArray(reply.lanes)) { showError("No stack could be generated", reply); return; }
        return Promise.all(reply.lanes.map(function (s, i) {
          if (!s || s.locked || !s.id) return Promise.resolve(true);
          return app.loadIntoLane(s, i, { context: "Generated lane " + (i + 1) }).then(function (r) { return r && r.ok; });
        })).then(function (oks) {
          if (oks.every(Boolean)) showMessage("Generated a " + $("genPreset").selectedOptions[0].textContent + " stack", "ok");
          app.emit("requestHostState");
        });
      });
    }

    // The instance's seed: kept with the page's state in the plug-in (and so in the host's project).
    function setSeed(v) {
      var seed = Math.max(1, Math.min(999999, parseInt(v, 10) || 1));
      if (app.state()) app.state().instanceSeed = seed;
      $("seed").value = seed;
      app.scheduleSave();
    }

    // ---- saved stacks ------------------------------------------------------------------

    function stackPreset(name) {
      return {
        name: name,
        bpm: app.state() ? app.state().bpm : 120,
        updatedAt: new Date().toISOString(),
        arrangerTracks: lanes.map(function (l) { return R.laneRecord(l.track, app.soundOf(l.track.soundId)); })
      };
    }

    function listStacks() {
      return native("listLocalLoopStacks").then(function (list) {
        if (!Array.isArray(list)) showError("Your stacks could not be listed", list);
        window.DezeKit.fillList($("stacks"), Array.isArray(list) ? list : [], function (d, li) {
          li.dataset.fileName = d.fileName;
          var name = document.createElement("span");
          name.textContent = d.name + (d.bpm ? " \u00b7 " + d.bpm + " BPM" : "") + (d.laneCount ? " \u00b7 " + d.laneCount + " lanes" : "");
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
        app.touchLanes(app.allLanes);
        return native("clearAllTracks").then(function (cleared) {
          if (app.isFailure(cleared)) {
            app.endProgress(seq);
            showError("The lanes could not be emptied for the stack \u201c" + name + "\u201d", cleared);
            return [false];
          }
          // Every lane is emptied: a note of an earlier load stays on none of them.
          app.lanes.forEach(function (l, i) { app.clearLaneNote(i); });
          return Promise.all(records.map(function (r, i) {
            if (!r || !r.id) return Promise.resolve(true);
            return app.loadIntoLane(r, i, { context: "Stack \u201c" + name + "\u201d, lane " + (i + 1) }).then(function (res) {
              if (!res || !res.ok) return false;
              app.applyLaneSettings(i, r);
              return true;
            });
          }));
        }).then(function (oks) {
          if (oks.every(Boolean)) { app.endProgress(seq); showMessage("Loaded the stack \u201c" + name + "\u201d", "ok"); }
          app.emit("requestHostState");
          app.scheduleSave();
        });
      });
    }

    $("generate").onclick = generate;
    $("seed").onchange = function () { setSeed(this.value); };
    $("stackForm").onsubmit = function (e) {
      e.preventDefault();
      var name = $("stackName").value.trim();
      if (!name) { showMessage("Give the stack a name first", "info"); return; }
      native("saveLocalLoopStack", { name: name, preset: stackPreset(name) }).then(function (reply) {
        if (reply && reply.ok) showMessage("Saved the stack \u201c" + name + "\u201d", "ok");
        else showError("The stack \u201c" + name + "\u201d could not be saved", reply);
        app.scheduleSave();
        listStacks();
      });
    };

    return {
      listStacks: listStacks, generate: generate,
      showSeed: function (seed) { if (document.activeElement !== $("seed") && seed) $("seed").value = seed; }
    };
  };
})();
