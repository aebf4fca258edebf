// The preview ("audition") of the page of "Deze Loops": play a catalog sound, pause and
// resume it, seek on its waveform, loop it, transpose it and set its volume.
(function () {
  "use strict";

  window.DezeAudition = function (app) {
    var U = window.DezeUnits;
    var $ = function (id) { return document.getElementById(id); };
    var native = app.native, showError = app.showError, failed = app.reportFailure;
    var current = null, paused = false, progress = 0, loading = null;

    function pitch() { return Number($("auditionPitch").value); }

    // The preview shows "loading" from the click until the plug-in answers, then playing
    // only when it plays: a failed preview leaves nothing shown as playing.
    function play(s) {
      app.remember(s);
      app.noteRecent(s);
      current = null;
      loading = s;
      paused = false;
      var request = window.DezeRecords.soundRequest(s);
      request.loop = $("auditionLoop").checked;
      request.volume = Number($("auditionVolume").value);
      request.pitch = pitch();
      request.category = s.category || "";
      $("auditionTitle").textContent = s.title || s.id;
      U.drawWave($("auditionWave"), null, "#39415a");
      U.peaksOf(native, s, 360).then(function (w) {
        if ((current === s || loading === s) && w) { U.drawWave($("auditionWave"), w.peaks); $("auditionWave").dataset.wave = "1"; }
      });
      var button = document.querySelector("#results li[data-sound-id='" + String(s.id).replace(/[^\w-]/g, "") + "'] button.preview");
      if (button) button.classList.add("busy");
      render();
      return native("playNativeAudition", request).then(function (reply) {
        if (button) button.classList.remove("busy");
        if (loading !== s) return reply; // a newer preview or a stop came first
        loading = null;
        if (!reply || reply.ok === false) {
          showError("Could not preview \u201c" + (s.title || s.id) + "\u201d", reply);
          $("auditionTitle").textContent = "No preview";
        } else {
          current = s;
        }
        render();
        return reply;
      });
    }

    function render() {
      $("auditionToggle").textContent = loading ? "\u2026" : current && !paused ? "\u275a\u275a" : "\u25b6";
      $("auditionToggle").dataset.state = loading ? "loading" : !current ? "none" : paused ? "paused" : "playing";
      $("auditionPitchOut").textContent = U.semitones(pitch());
      $("auditionVolumeOut").textContent = U.db(Number($("auditionVolume").value));
    }

    // The progress of the preview (0..1) from the plug-in's pushes, drawn over the waveform.
    var shownPos = "";
    function showProgress(p) {
      progress = p || 0;
      var pos = (progress * 100).toFixed(1) + "%";
      if (pos !== shownPos) $("auditionWave").style.setProperty("--pos", (shownPos = pos));
    }

    function onState(s) {
      if (!s.auditionSoundId && current && !paused) { current = null; render(); }
    }

    $("auditionToggle").onclick = function () {
      if (!current) return;
      if (paused) {
        paused = false;
        native("resumeNativeAudition").then(failed("The preview could not be resumed"));
      } else {
        paused = true;
        native("pauseNativeAudition").then(failed("The preview could not be paused"));
      }
      render();
    };
    $("auditionStop").onclick = function () {
      current = null;
      loading = null;
      paused = false;
      native("stopNativeAudition").then(failed("The preview could not be stopped"));
      render();
    };
    $("auditionWave").onpointerdown = function (e) {
      if (!current) return;
      var f = U.fractionAt(this, e);
      showProgress(f);
      native("seekNativeAudition", { progress: f }).then(failed("The preview could not be moved"));
    };
    $("auditionLoop").onchange = function () {
      native("setNativeAuditionLoop", { loop: this.checked }).then(failed("The preview's loop could not be set"));
      app.scheduleSave();
    };
    $("auditionPitch").oninput = function () {
      native("setNativeAuditionPitch", { semitones: pitch() }).then(failed("The preview's pitch could not be set"));
      render();
      app.scheduleSave();
    };
    $("auditionVolume").oninput = function () {
      native("setNativeAuditionVolume", { volume: Number(this.value) }).then(failed("The preview's volume could not be set"));
      render();
      app.scheduleSave();
    };
    render();

    return {
      play: play, showProgress: showProgress, onState: onState, render: render,
      title: function () { return current ? current.title || current.id : ""; }
    };
  };
})();
