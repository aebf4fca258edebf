// The four lanes of the page of "Deze Loops": each with its waveform, playing position and
// loop region (dragged on the waveform), its switches, speed, output bus and effects knobs,
// and the lane's sound: loading, its full-quality WAV, reveal and drag out.
(function () {
  "use strict";

  // Each lane's knobs: the page's key and the suffix of the lane's host parameter, whose
  // name, range, default, steps and value text the knob takes (kit/params.js). The pitch moves
  // in whole semitones by drag and keys, in the parameter's tenths with Shift.
  var LANE_KNOBS = [["volume", "Gain"], ["pan", "Pan"], ["pitch", "Pitch"], ["hpfHz", "Hpf"], ["lpfHz", "Lpf"],
                    ["lowGainDb", "Low"], ["highGainDb", "High"], ["driveAmt", "Drive"], ["punchAmt", "Punch"]];
  var COARSE_STEPS = { pitch: 1 };

  window.DezeLanes = function (app) {
    var U = window.DezeUnits, R = window.DezeRecords, kit = window.DezeKit;
    var $ = function (id) { return document.getElementById(id); };
    var native = app.native, showError = app.showError, showMessage = app.showMessage;
    var lanes = [];

    function emptyTrack(i) {
      return { index: i, isLoaded: false, soundId: "", volume: 0.85, pitch: 0, speedMultiplier: 1, outputBusMode: 0 };
    }
    function q(lane, sel) { return lane.node.querySelector(sel); }

    // A switch the user just changed keeps the page's value for a moment: a push already on
    // its way from before the plug-in applied the change would flip it back.
    var HOLD_MS = 1500;
    function hold(lane, key) { lane.heldUntil[key] = Date.now() + HOLD_MS; }
    function held(lane, key) { return Date.now() < (lane.heldUntil[key] || 0); }

    // Each lane is built by its own call, so every handler below closes over that lane alone.
    function buildLane(i) {
      var node = $("laneTemplate").content.firstElementChild.cloneNode(true);
      node.dataset.index = i;
      node.querySelector(".laneNo").textContent = "Lane " + (i + 1);
      var lane = { index: i, node: node, knobs: {}, track: emptyTrack(i), waveId: "", heldUntil: {} };
      var box = node.querySelector(".knobs");
      box.id = "lane" + i;
      LANE_KNOBS.forEach(function (d) {
        var paramId = "lane" + (i + 1) + d[1];
        lane.knobs[d[0]] = new kit.Knob(box, Object.assign(kit.paramGestures(native, paramId), kit.paramPlaceholder({
          key: d[0],
          coarseStep: COARSE_STEPS[d[0]] || 0,
          onInput: function (v) {
            lane.track[d[0]] = v;
            if (d[0] === "pitch") {
              native("setNativeTrackPitch", { trackIndex: i, semitones: v });
            } else {
              var values = { trackIndex: i };
              values[d[0]] = v;
              native("setNativeTrackDsp", values);
            }
            app.scheduleSave();
          }
        })));
      });
      wireLane(lane);
      $("lanes").appendChild(node);
      return lane;
    }

    function sendMix(lane) {
      hold(lane, "isMuted");
      hold(lane, "isSoloed");
      native("setNativeTrackParams", {
        trackIndex: lane.index, volume: lane.knobs.volume.value,
        mute: q(lane, "[data-act=mute]").checked, solo: q(lane, "[data-act=solo]").checked
      });
      lane.track.isMuted = q(lane, "[data-act=mute]").checked;
      lane.track.isSoloed = q(lane, "[data-act=solo]").checked;
      app.scheduleSave();
    }

    function regionOf(t) {
      return {
        trackIndex: t.index, loopStartBeats: t.loopStartBeats || 0, loopLengthBeats: t.loopLengthBeats || 0,
        phaseOffsetBeats: t.phaseOffsetBeats || 0, speedMultiplier: t.speedMultiplier || 1, reversePlayback: !!t.reversePlayback
      };
    }

    function sendRegion(lane) {
      native("setNativeTrackRegion", regionOf(lane.track)).then(app.reportFailure("Lane " + (lane.index + 1) + "'s loop could not be set"));
      app.scheduleSave();
    }

    // A drag across the waveform sets the loop region in whole beats (at least one); a click
    // without a drag plays the whole loop again.
    function wireRegion(lane) {
      var box = q(lane, ".waveBox"), from = -1;
      function beatsAt(e) { return U.fractionAt(box, e) * (lane.track.cleanLoopBeats || 0); }
      box.onpointerdown = function (e) {
        if (!lane.track.isLoaded || !(lane.track.cleanLoopBeats > 0)) return;
        box.setPointerCapture(e.pointerId);
        from = beatsAt(e);
      };
      box.onpointermove = function (e) {
        if (from < 0) return;
        showRegion(lane, Math.min(from, beatsAt(e)), Math.abs(beatsAt(e) - from));
      };
      box.onpointerup = function (e) {
        if (from < 0) return;
        var to = beatsAt(e), total = lane.track.cleanLoopBeats;
        var start = Math.max(0, Math.floor(Math.min(from, to)));
        var end = Math.min(total, Math.max(start + 1, Math.ceil(Math.max(from, to))));
        from = -1;
        var whole = end - start >= total;
        lane.track.loopStartBeats = whole ? 0 : start;
        lane.track.loopLengthBeats = whole ? 0 : end - start;
        showRegion(lane, lane.track.loopStartBeats, lane.track.loopLengthBeats);
        sendRegion(lane);
      };
      box.ondblclick = function () {
        lane.track.loopStartBeats = 0;
        lane.track.loopLengthBeats = 0;
        showRegion(lane, 0, 0);
        sendRegion(lane);
      };
    }

    function showRegion(lane, start, length) {
      var el = q(lane, ".region"), total = lane.track.cleanLoopBeats || 0;
      el.hidden = !(total > 0 && length > 0);
      if (el.hidden) return;
      el.style.left = (100 * start / total).toFixed(2) + "%";
      el.style.width = (100 * length / total).toFixed(2) + "%";
      el.textContent = (Math.round(start * 100) / 100) + "\u2013" + (Math.round((start + length) * 100) / 100) + " beats";
    }

    function wireLane(lane) {
      var i = lane.index;
      var failed = function (what) { return app.reportFailure("Lane " + (i + 1) + ": " + what); };
      q(lane, "[data-act=play]").onclick = function () { native("setNativeTrackPlaying", { trackIndex: i, playing: true }).then(failed("could not start")); };
      q(lane, "[data-act=stop]").onclick = function () { native("setNativeTrackPlaying", { trackIndex: i, playing: false }).then(failed("could not stop")); };
      // Emptying a lane moves the lanes behind it up one place with their settings, while the
      // host's outputs and automation stay with the lane numbers: the page says so and the
      // moved lanes show it.
      q(lane, "[data-act=clear]").onclick = function () {
        var behind = lanes.slice(i + 1).filter(function (l) { return l.track.isLoaded; });
        app.touchLanes(app.allLanes.slice(i)); // the lanes behind move up into these places
        native("clearNativeTrackSound", { trackIndex: i }).then(function (reply) {
          if (!reply || reply.ok === false) { showError("Lane " + (i + 1) + " could not be cleared", reply); return; }
          showNote(lane, "", "");
          if (behind.length) {
            var first = i + 2, last = behind[behind.length - 1].index + 1;
            showMessage("Lane " + (i + 1) + " emptied: lane" + (first === last ? " " + first + " moved" : "s " + first + "–" + last + " moved") +
              " up one place with " + (first === last ? "its" : "their") + " settings. Host outputs and automation stay with the lane numbers.", "info", 9000);
            behind.forEach(function (l) {
              var to = lanes[l.index - 1];
              to.node.classList.remove("moved");
              void to.node.offsetWidth; // restarts the animation
              to.node.classList.add("moved");
              q(to, ".laneNo").dataset.movedFrom = String(l.index + 1);
              setTimeout(function () { to.node.classList.remove("moved"); }, 2500);
            });
          }
          app.scheduleSave();
        });
      };
      q(lane, "[data-act=mute]").onchange = function () { sendMix(lane); };
      q(lane, "[data-act=solo]").onchange = function () { sendMix(lane); };
      q(lane, "[data-act=lock]").onchange = function () {
        lane.track.isLocked = this.checked;
        hold(lane, "isLocked");
        native("setNativeTrackLocked", { trackIndex: i, locked: this.checked }).then(failed("the lock could not be set"));
        app.scheduleSave();
      };
      q(lane, "[data-act=speed]").onchange = function () {
        lane.track.speedMultiplier = Number(this.value);
        hold(lane, "speedMultiplier");
        sendRegion(lane);
      };
      q(lane, "[data-act=bus]").onchange = function () {
        lane.track.outputBusMode = Number(this.value) === 1 ? 1 : 0;
        hold(lane, "outputBusMode");
        native("setNativeTrackOutputBus", { trackIndex: i, mode: lane.track.outputBusMode }).then(failed("the output could not be set"));
        app.scheduleSave();
      };
      q(lane, "[data-act=reveal]").onclick = function () { reveal(lane); };
      // The drag starts while the button is held: the plug-in renders the lane if needed and
      // hands the file to the host's drop target. A streamed loop gets its WAV file first.
      q(lane, "[data-act=drag]").onpointerdown = function () { dragLane(lane); };
      wireRegion(lane);
    }

    function renderLane(lane, t) {
      var mine = lane.track;
      t = Object.assign({}, t);
      ["isMuted", "isSoloed", "isLocked", "speedMultiplier", "outputBusMode"].forEach(function (k) { if (held(lane, k)) t[k] = mine[k]; });
      lane.track = t;
      var n = lane.node;
      n.classList.toggle("playing", !!t.isPlaying);
      n.classList.toggle("queued", !!t.isQueued);
      n.classList.toggle("locked", !!t.isLocked);
      var title = q(lane, ".title");
      // Text written only when it changes: a push never replaces what is under a press.
      var titleText = t.isLoaded ? (t.title || t.soundId || "loaded") : lane.loading ? "" : "empty";
      if (title.textContent !== titleText) title.textContent = titleText;
      title.classList.toggle("muted", !t.isLoaded);
      var badgeText = t.isLoaded
        ? [t.bpm ? Math.round(t.bpm) + " BPM" : "", t.keySignature || "", t.packTitle || "",
           t.cleanLoopBeats ? Math.round(t.cleanLoopBeats) + " beats" : "", t.outputBusMode === 1 ? "bus " + (lane.index + 1) : ""]
            .filter(Boolean).join(" \u00b7 ")
        : "";
      if (q(lane, ".badge").textContent !== badgeText) q(lane, ".badge").textContent = badgeText;
      q(lane, "[data-act=mute]").checked = !!t.isMuted;
      q(lane, "[data-act=solo]").checked = !!t.isSoloed;
      q(lane, "[data-act=lock]").checked = !!t.isLocked;
      q(lane, "[data-act=speed]").value = String(t.speedMultiplier === 0.5 || t.speedMultiplier === 2 ? t.speedMultiplier : 1);
      q(lane, "[data-act=bus]").value = t.outputBusMode === 1 ? "1" : "0";
      LANE_KNOBS.forEach(function (d) { lane.knobs[d[0]].set(t[d[0]]); });
      showPosition(lane, t.progress);
      kit.setFill(q(lane, ".meter .fill"), Math.max(t.peakL || 0, t.peakR || 0));
      showRegion(lane, t.loopStartBeats || 0, t.loopLengthBeats || 0);
      drawLaneWave(lane, t);
    }

    function showPosition(lane, progress) {
      var p = Math.max(0, Math.min(1, Number(progress) || 0));
      var left = (p * 100).toFixed(2) + "%";
      if (left === lane.shownLeft) return;
      lane.shownLeft = left;
      q(lane, ".pos").style.left = left;
      lane.node.dataset.progress = p.toFixed(3);
    }

    function drawLaneWave(lane, t) {
      var canvas = q(lane, "canvas.wave");
      var id = t.isLoaded ? String(t.soundId) : "";
      if (id === lane.waveId) return;
      lane.waveId = id;
      U.drawWave(canvas, null, "#39415a");
      lane.node.dataset.wave = "";
      if (!id) return;
      var sound = app.soundOf(id) || { id: id };
      U.peaksOf(native, sound, 520).then(function (w) {
        if (lane.waveId === id && w) { U.drawWave(canvas, w.peaks); lane.node.dataset.wave = "1"; }
      });
    }

    function renderTick(k) {
      lanes.forEach(function (lane, i) {
        if (k.p) showPosition(lane, k.p[i]);
        if (k.pkL && k.pkR) kit.setFill(q(lane, ".meter .fill"), Math.max(k.pkL[i] || 0, k.pkR[i] || 0));
        if (k.q) lane.node.classList.toggle("queued", !!k.q[i]);
      });
    }

    // ---- lane sounds -------------------------------------------------------------------

    // The lane's own line beside its title: what it is loading, or why a load failed. The
    // title itself always shows what the engine holds. `from` says whose failure it is: the
    // saved project's ("restore": gone once the plug-in brings the loop back) or a load the
    // person asked for ("load": it stays until their next action on the lane). `why`, the
    // whole cause, shows on hover.
    function showNote(lane, text, kind, from, why) {
      var note = q(lane, ".note");
      note.textContent = text;
      note.title = why ? text + ": " + why : text;
      note.dataset.kind = kind || "";
      note.dataset.from = text ? from || "" : "";
      note.hidden = !text;
      lane.node.classList.toggle("loading", kind === "loading");
      if (kind !== "loading" && lane.track && !lane.track.isLoaded) q(lane, ".title").textContent = "empty";
    }

    var loadSeq = 0;
    function loadIntoLane(s, i, options) {
      options = options || {};
      app.remember(s);
      var request = R.soundRequest(s);
      request.trackIndex = i;
      request.loop = true;
      request.volume = typeof s.volume === "number" ? s.volume : 0.85;
      request.autoPlay = !!options.autoPlay;
      request.restoreOnly = !!options.restoreOnly;
      if (!request.restoreOnly) app.touchLanes([i]);
      var lane = lanes[i], mine = ++loadSeq, name = "\u201c" + (s.title || s.id) + "\u201d";
      if (lane) {
        lane.loading = mine;
        showNote(lane, "Loading " + name + "\u2026", "loading");
      }
      var row = document.querySelector("#results li[data-sound-id='" + String(s.id).replace(/[^\w-]/g, "") + "'] button[data-lane='" + i + "']");
      if (row) row.classList.add("busy");
      return native("setNativeTrackSound", request).then(function (reply) {
        if (row) row.classList.remove("busy");
        var latest = lane && lane.loading === mine;
        if (latest) lane.loading = 0;
        // Overtaken by a later load or a clear of the lane: what the person did last stands.
        if (reply && reply.superseded) {
          if (latest) showNote(lane, "", "");
          return reply;
        }
        if (!reply || !reply.ok) {
          // A saved lane that failed says so in the words of every product's page; its cause
          // is in the project's notice. A load the person asked for names its cause here.
          var why = (reply && reply.error) || "";
          if (latest && options.restoreOnly) showNote(lane, name + " did not come back", "error", "restore", why);
          else if (latest) showNote(lane, "Could not load " + name + (why ? ": " + why : ""), "error", "load");
          if (!options.quiet)
            showError((options.context || "Lane " + (i + 1)) + ": could not load " + name, reply);
          return reply;
        }
        if (latest) showNote(lane, "", "");
        if (reply.localWavPath) app.remember({ id: s.id, localWavPath: reply.localWavPath });
        else fetchLocalWav(s);
        app.scheduleSave();
        return reply;
      });
    }

    // The loop's full-quality WAV file into the samples folder ("downloadUnlockedLoopWavs"
    // also moves the lanes that play it onto the file): a host project reopens it from disk
    // and a drag hands it out as it is. Several at once show their progress.
    var downloads = new Map();
    function fetchLocalWavs(list, quiet) {
      var wanted = list.filter(function (s) { return !downloads.has(String(s.id)); });
      var seq = quiet ? 0 : showMessage("Downloading " + (list.length === 1 ? "the 24-bit WAV of \u201c" + (list[0].title || list[0].id) + "\u201d" : list.length + " 24-bit WAVs") + "\u2026", "progress");
      var job = wanted.length ? native("downloadUnlockedLoopWavs", {
        items: wanted.map(function (s) { return { id: String(s.id), title: s.title || "", wavUrl: s.audioUrl || "" }; })
      }) : Promise.resolve({ results: [] });
      var mine = job.then(function (reply) {
        var results = (reply && reply.results) || [];
        var bad = 0;
        wanted.forEach(function (s, k) {
          downloads.delete(String(s.id));
          var r = results[k];
          if (r && r.ok) { app.remember({ id: String(s.id), localWavPath: r.localWavPath }); app.noteDownloaded(String(s.id)); }
          else ++bad;
        });
        if (seq) app.endProgress(seq);
        if (bad) showError(bad === 1 && list.length === 1 ? "The WAV of \u201c" + (list[0].title || list[0].id) + "\u201d could not be downloaded" : bad + " WAVs could not be downloaded", reply);
        app.scheduleSave();
        return results;
      });
      wanted.forEach(function (s, k) {
        downloads.set(String(s.id), mine.then(function (results) { var r = results[k]; return r && r.ok ? r.localWavPath : ""; }));
      });
      return Promise.all(list.map(function (s) {
        return downloads.get(String(s.id)) || Promise.resolve((app.soundOf(s.id) || {}).localWavPath || "");
      }));
    }
    function fetchLocalWav(s) { return fetchLocalWavs([s]).then(function (paths) { return paths[0]; }); }

    // "Download WAVs": every loaded lane's WAV, with a bar of the files done.
    function downloadAll() {
      var loaded = lanes.filter(function (l) { return l.track.isLoaded; }).map(function (l) { return app.soundOf(l.track.soundId) || { id: l.track.soundId, title: l.track.title }; });
      if (!loaded.length) { showMessage("Every lane is empty", "info"); return Promise.resolve([]); }
      var bar = $("downloadProgress"), done = 0;
      bar.hidden = false;
      bar.value = 0;
      return Promise.all(loaded.map(function (s) {
        return fetchLocalWavs([s], true).then(function (paths) { bar.value = ++done / loaded.length; return paths[0]; });
      })).then(function (paths) {
        setTimeout(function () { bar.hidden = true; }, 800);
        var got = paths.filter(Boolean).length;
        showMessage(got + " of " + loaded.length + " WAVs are in the samples folder", got === loaded.length ? "ok" : "error");
        return paths;
      });
    }

    function whenHeld(path) {
      if (!path) return Promise.resolve(false);
      // The button may have been let go while the file was fetched.
      return native("isLeftMouseButtonDown").then(function (down) {
        if (down === true || (down && down.down === true)) return true;
        showMessage("The WAV is ready: drag again", "ok");
        return false;
      });
    }

    function dragLane(lane) {
      var t = lane.track;
      if (!t.isLoaded) { showMessage("Lane " + (lane.index + 1) + " is empty", "info"); return; }
      app.flushSave();
      var sound = app.soundOf(t.soundId) || { id: t.soundId, title: t.title };
      var ready = t.localWavPath || sound.localWavPath ? Promise.resolve(true) : fetchLocalWav(sound).then(whenHeld);
      ready.then(function (go) {
        if (!go) return;
        var latest = lane.track;
        native("startNativeProcessedLaneDrag", {
          trackIndex: lane.index, id: latest.soundId || "", title: latest.title || "",
          localWavPath: latest.localWavPath || (app.soundOf(latest.soundId) || {}).localWavPath || ""
        }).then(function (reply) {
          window.dezePage.lastDrag = reply;
          if (!reply || reply.ok === false) showError("Lane " + (lane.index + 1) + " could not be dragged out", reply);
          // Rendered with its settings after the button was let go: nothing could be dragged.
          else if (reply.released)
            showMessage("Lane " + (lane.index + 1) + " was not dragged out: the button was let go before its render was " +
                        "done (hold \u201cDrag\u201d until the drag starts)", "info", 9000);
        });
      });
    }

    // Every loaded lane's WAV in one drag.
    function dragLanes() {
      var loaded = lanes.filter(function (l) { return l.track.isLoaded; });
      if (!loaded.length) { showMessage("Every lane is empty", "info"); return; }
      var sounds = loaded.map(function (l) { return app.soundOf(l.track.soundId) || { id: l.track.soundId, title: l.track.title }; });
      var missing = sounds.filter(function (s) { return !s.localWavPath; });
      (missing.length ? fetchLocalWavs(missing).then(function (paths) { return whenHeld(paths.every(Boolean) ? "ok" : ""); }) : Promise.resolve(true))
        .then(function (go) {
          if (!go) return;
          native("startNativeMultiFileDrag", {
            sounds: sounds.map(function (s) { var k = app.soundOf(s.id) || s; return { id: String(k.id), title: k.title || "", localWavPath: k.localWavPath || "" }; })
          }).then(function (reply) {
            window.dezePage.lastDrag = reply;
            if (!reply || reply.ok === false) showError("The lanes could not be dragged out", reply);
          });
        });
    }

    function reveal(lane) {
      var t = lane.track;
      if (!t.isLoaded) { showMessage("Lane " + (lane.index + 1) + " is empty", "info"); return; }
      var s = app.soundOf(t.soundId) || {};
      native("revealSoundInExplorer", { filePath: t.localWavPath || s.localWavPath || "", id: String(t.soundId), title: t.title || "" })
        .then(function (reply) {
          window.dezePage.lastReveal = reply;
          if (!reply || reply.ok === false) showError("The file could not be shown", reply);
          else if (!reply.found) showMessage("Its WAV is not downloaded yet: showing the samples folder", "info");
        });
    }

    function applyLaneSettings(i, r) {
      var values = { trackIndex: i };
      var failed = app.reportFailure("Lane " + (i + 1) + "'s settings could not all be set");
      R.DSP_KEYS.forEach(function (k) { if (typeof r[k] === "number") values[k] = r[k]; });
      native("setNativeTrackDsp", values).then(failed);
      native("setNativeTrackParams", { trackIndex: i, volume: typeof r.volume === "number" ? r.volume : 0.85, mute: !!r.muted, solo: !!r.solo }).then(failed);
      if (["loopStartBeats", "loopLengthBeats", "phaseOffsetBeats", "speedMultiplier", "reversePlayback"].some(function (k) { return k in r; }))
        native("setNativeTrackRegion", regionOf(Object.assign({ index: i }, r))).then(failed);
      native("setNativeTrackOutputBus", { trackIndex: i, mode: r.outputBusMode === 1 ? 1 : 0 }).then(failed);
      native("setNativeTrackLocked", { trackIndex: i, locked: !!r.locked }).then(failed);
    }

    $("allSpeeds").onchange = function () {
      if (!this.value) return;
      native("setNativeAllTrackSpeeds", { speedMultiplier: Number(this.value) }).then(app.reportFailure("The speeds could not be set"));
      this.value = "";
      app.emit("requestHostState");
      app.scheduleSave();
    };
    $("allBus").onchange = function () {
      if (!this.value) return;
      native("setNativeAllOutputBusMode", { mode: Number(this.value) }).then(app.reportFailure("The outputs could not be set"));
      this.value = "";
      app.emit("requestHostState");
      app.scheduleSave();
    };
    $("downloadAll").onclick = downloadAll;
    $("lanesDrag").onpointerdown = dragLanes;

    for (var i = 0; i < 4; ++i) lanes.push(buildLane(i));

    return {
      lanes: lanes, render: renderLane, renderTick: renderTick, loadIntoLane: loadIntoLane,
      // Clears lane i's note (with onlyRestore, only a saved lane's failure: a load under way
      // and the failure of a load the person asked for keep theirs).
      clearNote: function (i, onlyRestore) {
        var lane = lanes[i], note = lane && q(lane, ".note");
        if (lane && (!onlyRestore || (note.dataset.kind === "error" && note.dataset.from === "restore"))) showNote(lane, "", "");
      },
      applyLaneSettings: applyLaneSettings, downloadAll: downloadAll
    };
  };
})();
