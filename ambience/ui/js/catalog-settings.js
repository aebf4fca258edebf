// The catalog line and the settings of the page of "Deze Zevir". The header shows whether the
// local sound catalog is ready, its ambience sounds and packs, and a running update's progress
// (polled from "getCatalogStatus" while it runs, and while a busy catalog leaves its state
// unknown); "Update" looks for a newer catalog
// ("checkCatalogUpdate"). The settings sheet reads the plug-in's settings ("getPluginSettings"),
// changes one at a time ("setPluginSettings"; the plug-in keeps them in its settings files,
// for every instance), chooses the samples folder ("selectSamplesDirectory") and downloads
// the catalog again even when it is current ("checkCatalogUpdate" with true).
(function () {
  "use strict";

  var POLL_MS = 700;

  // page: { call(name, ...) -> promise (failures are shown by it), native(name, ...) -> the
  //         same without showing failures, showMessage(text) }
  window.ZevirCatalogSettings = function (page) {
    var $ = function (id) { return document.getElementById(id); };
    var kit = window.DezeKit;
    var bar = new kit.ProgressBar($("catalogLine"), "catalogProgress");
    var polling = 0, updateRunning = false, shownCause = "";

    function count(n) { return Number(n || 0).toLocaleString("en-US"); }

    function showStatus(s) {
      var chip = $("catalogStatus");
      if (!s || typeof s !== "object" || !("isReady" in s)) {
        chip.textContent = "catalog unavailable";
        chip.title = "The catalog's state could not be read from the plug-in";
        chip.dataset.state = "failed";
        return s;
      }
      var updating = !!s.isUpdating;
      // The catalog was busy (a restored project's sounds are being looked up) and nothing
      // tells yet whether one is installed: it is asked again, never reported missing.
      if (!updating && !s.isReady && s.isFinal === false) {
        chip.textContent = "catalog \u2026";
        chip.title = "Reading the catalog";
        chip.dataset.state = "checking";
        return s;
      }
      chip.dataset.state = updating ? "updating" : (s.isReady ? "ready" : "missing");
      if (updating)
        chip.textContent = (s.message || "Updating the catalog") + " " + Math.round(Number(s.progress || 0) * 100) + "%";
      else if (s.isReady)
        chip.textContent = count(s.zevirCount) + " sounds \u00b7 " + count(s.zevirPackCount) + " packs";
      else
        chip.textContent = "no catalog";
      chip.title = "Catalog" + (s.version ? " " + s.version : "") + ": " + count(s.soundCount) + " sounds in " +
                   count(s.packCount) + " packs" + (s.isV2Schema ? "" : " (older format)") +
                   (!s.isReady && s.message ? "\n" + s.message : "");
      // No catalog: why, in full, where it is read (once per cause, not at every poll).
      if (!updating && !s.isReady) {
        chip.dataset.state = "failed";
        var why = (page.cause ? page.cause(s.message) : s.message) || "none has been downloaded yet: press Update to fetch it";
        if (why !== shownCause && page.showError) page.showError("There is no sound catalog, so search and Generate find nothing", { error: why });
        shownCause = why;
      } else shownCause = "";
      bar.node.hidden = !updating;
      bar.set(s.progress);
      $("catalogUpdate").disabled = updating || updateRunning;
      $("catalogRedownload").disabled = updating || updateRunning;
      if (updating) poll();
      return s;
    }

    // Resolves with the first status that says what holds (one not final is asked again).
    function refreshStatus() {
      return page.call("getCatalogStatus").then(showStatus).then(function (s) {
        if (!s || s.isFinal !== false || s.isReady || s.isUpdating) return s;
        return new Promise(function (resolve) { setTimeout(resolve, POLL_MS); }).then(refreshStatus);
      });
    }

    // While an update runs the status is asked for again and again; one timer at a time.
    function poll() {
      if (polling) return;
      polling = setTimeout(function () { polling = 0; refreshStatus(); }, POLL_MS);
    }

    function update(force) {
      updateRunning = true;
      $("catalogUpdate").disabled = true;
      $("catalogRedownload").disabled = true;
      poll();
      return page.call("checkCatalogUpdate", force).then(function (reply) {
        updateRunning = false;
        if (reply && reply.ok) page.showMessage(reply.message || "Catalog ready");
        return refreshStatus();
      });
    }

    $("catalogUpdate").addEventListener("click", function () { update(false); });
    $("catalogRedownload").addEventListener("click", function () { update(true); });

    // ---- settings -------------------------------------------------------------------

    function megabytes(bytes) { return (Number(bytes || 0) / 1048576).toFixed(1) + " MB"; }

    function plural(n, word) { return count(n) + " " + word + (Number(n) === 1 ? "" : "s"); }

    // A long path is cut at its start (the folder's own name stays in view); the path sits
    // in an isolate so the cut does not move its slashes.
    function showPath(element, path) {
      var text = document.createElement("bdi");
      text.textContent = path || "\u2014";
      element.textContent = "";
      element.appendChild(text);
      element.title = path || "";
    }

    function showFolder(path, files, bytes) {
      showPath($("samplesFolder"), path);
      $("samplesStats").textContent = plural(files, "WAV file") + " \u00b7 " + megabytes(bytes);
    }

    function showSettings(s) {
      if (!s || typeof s !== "object" || !("samplesDirectory" in s)) return s;
      showFolder(s.samplesDirectory, s.sampleFileCount, s.sampleTotalBytes);
      $("autoUpdate").checked = !!s.autoUpdateCatalog;
      $("luftsMode").value = ["-14", "-18"].indexOf(String(s.luftsMode)) >= 0 ? String(s.luftsMode) : "off";
      $("swapSoundStyle").value = s.swapSoundStyle;
      if ($("swapSoundStyle").selectedIndex < 0) $("swapSoundStyle").value = "long_mix";
      $("stemDuration").value = String(s.stemDurationSec);
      $("visualLatency").value = String(s.visualLatencyMs);
      $("visualLatencyValue").textContent = s.visualLatencyMs + " ms";
      showPath($("zevirFolder"), s.zevirDirectory);
      return s;
    }

    // Only the newest read is shown, and none asked before a change: a slow read (it counts
    // the samples folder's files) answering after a person's click would put the old value back.
    var readSeq = 0;
    function readSettings() {
      var mine = ++readSeq;
      return page.call("getPluginSettings").then(function (s) { return mine === readSeq ? showSettings(s) : s; });
    }

    // One key at a time; the plug-in answers true and clamps what it must, so the sheet
    // shows the settings as the plug-in then holds them.
    function setSetting(key, value) {
      var change = {};
      change[key] = value;
      ++readSeq;
      return page.call("setPluginSettings", change).then(readSettings);
    }

    $("settingsOpen").addEventListener("click", function () {
      $("settings").hidden = !$("settings").hidden;
      if (!$("settings").hidden) readSettings();
    });
    $("settingsClose").addEventListener("click", function () { $("settings").hidden = true; });

    $("chooseFolder").addEventListener("click", function () {
      // A cancelled chooser answers {"ok": false}: nothing to show.
      page.native("selectSamplesDirectory").then(function (r) {
        if (!r || !r.ok) return;
        showFolder(r.samplesDirectory, r.sampleFileCount, r.sampleTotalBytes);
        page.showMessage("Samples folder: " + r.samplesDirectory + " (" + plural(r.movedFiles, "file") + " moved)");
      });
    });
    $("revealFolder").addEventListener("click", function () { page.call("openFolderInOs"); });

    $("luftsMode").addEventListener("change", function () { setSetting("luftsMode", $("luftsMode").value); });
    $("swapSoundStyle").addEventListener("change", function () { setSetting("swapSoundStyle", $("swapSoundStyle").value); });
    $("stemDuration").addEventListener("change", function () { setSetting("stemDurationSec", Number($("stemDuration").value)); });
    $("visualLatency").addEventListener("input", function () {
      $("visualLatencyValue").textContent = $("visualLatency").value + " ms";
    });
    $("visualLatency").addEventListener("change", function () { setSetting("visualLatencyMs", Number($("visualLatency").value)); });
    $("autoUpdate").addEventListener("change", function () { setSetting("autoUpdateCatalog", $("autoUpdate").checked); });

    return {
      refreshStatus: refreshStatus,
      readSettings: readSettings,
      // The window's zoom is kept in the settings too: the next window opens at it.
      saveZoom: function (zoom) { return page.call("setPluginSettings", { uiZoom: zoom }); }
    };
  };
})();
