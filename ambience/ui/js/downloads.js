// WAV files of the "Deze Zevir" page: the scene's sounds as WAV files in the samples folder
// and a folder named after the scene ("downloadUnlockedSceneWavs"), one layer's or one
// result's sound as a WAV ("downloadSingleUnlockedWav"), showing a downloaded file or the
// scene folder in the file manager ("revealSoundInExplorer", "openFolderInOs") and a pack's
// page on the maker's site in the browser ("openExternalUrl"). Each layer's WAV path lives in
// the page's saved state, so a reopened window still offers to show it.
(function () {
  "use strict";

  var page = window.zevirPage;
  var $ = function (id) { return document.getElementById(id); };
  var LETTERS = ["A", "B", "C", "D"];
  var saved = page.saved();

  // The WAV of a sound: its own download address, else its preview's address with the WAV
  // extension (the media host serves both).
  function wavAddressOf(sound) {
    if (sound.downloadUrl) return String(sound.downloadUrl);
    var preview = String(sound.audioUrl || "");
    return preview.replace(/\.mp3(?=$|[?#])/i, ".wav");
  }

  function button(text, cls, title) {
    var b = document.createElement("button");
    b.textContent = text;
    b.className = cls;
    b.title = title;
    return b;
  }

  // The sound rows shown now, by sound id: a WAV saved from a layer or the scene shows there too.
  var rows = {};
  function noteSaved(soundId, localWavPath) {
    var row = rows[String(soundId)];
    if (row && localWavPath) row.saved(localWavPath);
  }

  function reveal(sound) {
    return page.call("revealSoundInExplorer", { localWavPath: sound.localWavPath || "", title: sound.title || "",
                                                id: String(sound.id || sound.soundId || "") });
  }

  // ---- layers: download the layer's sound as a WAV, show the file ---------------------

  var layerButtons = page.layers.map(function (layer, i) {
    var head = layer.node.querySelector(".head");
    var clear = head.querySelector(".clear");
    var wav = button("WAV", "wav ghost", "Save layer " + LETTERS[i] + "'s sound as a WAV file in the samples folder");
    var show = button("Show", "reveal ghost", "Show layer " + LETTERS[i] + "'s WAV file in the file manager");
    head.insertBefore(wav, clear);
    head.insertBefore(show, clear);

    wav.addEventListener("click", function () {
      var s = saved.layers[i];
      if (!s.soundId) return;
      var request = { soundId: s.soundId, title: s.title || "", downloadUrl: wavAddressOf(s), layerIndex: i,
                      role: s.role || "" };
      if (typeof s.rootMidiNote === "number") request.rootMidiNote = s.rootMidiNote;
      wav.dataset.busy = "true";
      page.call("downloadSingleUnlockedWav", request).then(function (r) {
        delete wav.dataset.busy;
        if (!r || r.ok !== true) {
          page.showError("Layer " + LETTERS[i] + ": " + (s.title || "the sound") + " could not be saved as a WAV" +
                         (r && r.error ? ": " + r.error : ""));
          return;
        }
        // The layer may hold another sound by now.
        noteSaved(request.soundId, r.localWavPath);
        if (saved.layers[i].soundId === request.soundId) {
          saved.layers[i].localWavPath = r.localWavPath;
          page.save();
        }
        render();
        page.showMessage("Saved " + r.localWavPath);
      });
    });
    show.addEventListener("click", function () {
      var s = saved.layers[i];
      reveal({ localWavPath: s.localWavPath, title: s.title, id: s.soundId });
    });
    return { wav: wav, show: show };
  });

  function render() {
    layerButtons.forEach(function (b, i) {
      var s = saved.layers[i];
      b.wav.disabled = !s.soundId;
      b.show.hidden = !(s.soundId && s.localWavPath);
      page.layers[i].node.dataset.wav = s.soundId && s.localWavPath ? "saved" : "";
    });
  }

  // ---- the scene: every layer's sound as a WAV, copied into the scene's folder ---------

  var sceneFolder = "";
  $("sceneWavs").addEventListener("click", function () {
    var items = [];
    saved.layers.forEach(function (s, i) {
      if (!s.soundId) return;
      var item = { layerIndex: i, soundId: s.soundId, title: s.title || "", role: s.role || "",
                   downloadUrl: wavAddressOf(s) };
      if (typeof s.rootMidiNote === "number") item.rootMidiNote = s.rootMidiNote;
      items.push(item);
    });
    if (!items.length) {
      page.showError("The scene has no sounds to save as WAV files");
      return;
    }
    var request = { items: items };
    var name = $("sceneName").value.trim();
    if (name) request.sceneName = name;
    $("sceneWavs").dataset.busy = "true";
    page.showMessage("Saving " + items.length + (items.length === 1 ? " sound" : " sounds") + " as WAV files…");
    page.call("downloadUnlockedSceneWavs", request).then(function (r) {
      delete $("sceneWavs").dataset.busy;
      if (!r || r.ok !== true) return; // the call's own error is on the page
      var done = {};
      (r.files || []).forEach(function (f) {
        done[f.layerIndex] = true;
        noteSaved(f.soundId, f.localWavPath);
        var s = saved.layers[f.layerIndex];
        if (s && s.soundId === f.soundId) s.localWavPath = f.localWavPath;
      });
      sceneFolder = r.sceneFolder || "";
      $("sceneWavFolder").hidden = !sceneFolder;
      $("sceneWavFolder").title = "Show the scene's WAV folder: " + sceneFolder;
      page.save();
      render();
      var missing = items.filter(function (it) { return !done[it.layerIndex]; })
                         .map(function (it) { return it.title || it.soundId; });
      if (missing.length) page.showError("Not saved as WAV: " + missing.join(", "));
      else page.showMessage(items.length + " WAV files in " + sceneFolder);
    });
  });
  $("sceneWavFolder").addEventListener("click", function () {
    if (sceneFolder) page.call("openFolderInOs", sceneFolder);
  });

  // ---- the browser's rows: a sound's WAV, a pack's web page ----------------------------

  page.decorateResultRow(function (li, item, isPackRow) {
    var actions = document.createElement("span");
    actions.className = "rowFiles";
    if (isPackRow) {
      if (!item.webUrl) return;
      var web = button("Web", "web ghost", "Open the pack's page in the browser");
      web.addEventListener("click", function (e) {
        e.stopPropagation(); // the row itself opens the pack's sounds
        page.call("openExternalUrl", String(item.webUrl));
      });
      actions.appendChild(web);
      li.appendChild(actions);
      return;
    }
    var sound = { id: item.id, title: item.title || "", localWavPath: item.localWavPath || "" };
    var wav = button("WAV", "wav ghost", "Save this sound as a WAV file in the samples folder");
    var show = button("Show", "reveal ghost", "Show this sound's WAV file in the file manager");
    function renderRow() {
      wav.hidden = !!sound.localWavPath;
      show.hidden = !sound.localWavPath;
      li.dataset.wav = sound.localWavPath ? "saved" : "";
    }
    rows[String(item.id)] = { saved: function (path) { sound.localWavPath = path; renderRow(); } };
    wav.addEventListener("click", function () {
      wav.dataset.busy = "true";
      page.call("downloadSingleUnlockedWav", { soundId: String(item.id), title: sound.title, downloadUrl: wavAddressOf(item) })
        .then(function (r) {
          delete wav.dataset.busy;
          if (!r || r.ok !== true) {
            page.showError((sound.title || "The sound") + " could not be saved as a WAV" + (r && r.error ? ": " + r.error : ""));
            return;
          }
          sound.localWavPath = r.localWavPath;
          renderRow();
          page.showMessage("Saved " + r.localWavPath);
        });
    });
    show.addEventListener("click", function () { reveal(sound); });
    actions.appendChild(wav);
    actions.appendChild(show);
    renderRow();
    li.insertBefore(actions, li.querySelector("button"));
  });

  // A layer's saved entry changed (a load, a clear, a reopened window).
  page.onLayersChanged(render);
  page.whenOpened(render);
  render();

  window.zevirDownloads = { wavAddressOf: wavAddressOf };
})();
