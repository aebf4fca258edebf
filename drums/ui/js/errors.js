// The drum page's error lines: every failed call, in words a musician reads (what did not
// happen, then why), over the lane inspector at the bottom of the window, so the newest line
// is always in view. The newest line comes first; two at most; each can be dismissed.
// Each line keeps the failed function's name in `data-fn` for tools, never in its text.
(function () {
  "use strict";
  var MAX_LINES = 2;

  // What a failed call means to the person using the page.
  var WHAT = {
    loadLaneSound: "The sound did not load into its lane",
    loadKitLanesBatch: "A smart-kit sound did not load",
    loadExternalWavIntoLane: "Your own WAV file was not loaded into the lane",
    browseExternalWavFile: "No WAV file of your own could be chosen",
    playBrowserAudition: "The preview did not play",
    stopBrowserAudition: "The preview did not stop",
    downloadUnlockedKitWavs: "Not every sound of the kit was saved as a WAV file",
    checkCatalogUpdate: "The sound catalog was not updated",
    getCatalogStatus: "The sound catalog's state could not be read",
    searchOneShots: "The sound search did not run",
    searchPacks: "The pack search did not run",
    getPackSoundsSummary: "The pack's sounds could not be listed",
    generateSmartKit: "No smart kit was made",
    startBrowserSoundWavDrag: "The sound could not be dragged out",
    startMidiPatternDrag: "The pattern could not be dragged out as MIDI",
    startLoopWavDrag: "The loop could not be dragged out",
    startSingleLaneWavDrag: "The lane could not be dragged out",
    revealSoundInExplorer: "The sound's file could not be shown",
    savePluginInstanceState: "The page's view was not saved with the project",
    loadLocalKit: "The kit was not loaded",
    saveLocalKit: "The kit was not saved",
    deleteLocalKit: "The kit was not deleted",
    listLocalKits: "The kits folder could not be read",
    getPluginSettings: "The settings could not be read",
    setPluginSettings: "The setting was not changed",
    openFolderInOs: "The folder could not be opened",
    openExternalUrl: "The web page could not be opened",
    page: "The page hit a fault",
  };

  // Causes as the plug-in states them, in plainer words; anything else is shown as it is.
  var CAUSES = [
    [/local 24-bit wav not found|not downloaded/i, "its WAV file is not in the samples folder yet (download the kit's WAVs first)"],
    [/catalog database not ready/i, "the sound catalog is not on this computer yet"],
    [/network request failed|could not connect|connection|timed? ?out|unreachable/i, "the sound host did not answer"],
    [/not available in this version/i, "this version of the plug-in does not do that"],
  ];

  function what(name) {
    if (WHAT[name]) return WHAT[name];
    // Another call: its name in words ("setLanePattern" -> "set lane pattern").
    var words = String(name || "").replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
    return words ? "The action “" + words + "” did not work" : "Something did not work";
  }

  function cause(text) {
    text = String(text === undefined || text === null ? "" : text).trim();
    if (!text || text === "failed") return "";
    for (var i = 0; i < CAUSES.length; ++i)
      if (CAUSES[i][0].test(text)) return CAUSES[i][1];
    return text;
  }

  // The line for `name`'s failure; `text` is the cause (the plug-in's or the page's words),
  // `failed` (optional) says what did not happen where the call's own words are too vague.
  function sentence(name, text, failed) {
    var why = cause(text);
    return (failed || what(name)) + (why ? ": " + why.replace(/\.$/, "") + "." : ".");
  }

  function show(name, text, failed) {
    var box = document.getElementById("errors");
    if (!box) return null;
    var row = document.createElement("div");
    row.className = "error";
    row.dataset.fn = name || "page";
    var words = document.createElement("span");
    words.textContent = sentence(name, text, failed);
    words.title = words.textContent;
    var close = document.createElement("button");
    close.type = "button";
    close.textContent = "×";
    close.title = "Dismiss";
    close.addEventListener("click", function () { row.remove(); });
    row.appendChild(words);
    row.appendChild(close);
    box.insertBefore(row, box.firstChild);
    var rows = box.querySelectorAll(".error");
    for (var i = MAX_LINES; i < rows.length; ++i)
      rows[i].remove();
    return row;
  }

  window.dezeErrors = { show: show, sentence: sentence };
  if (window.dezeNative) window.dezeNative.onFailure(function (name, text) { show(name, text); });
  window.addEventListener("error", function (e) { show("page", e.message); });
})();
