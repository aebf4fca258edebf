// Drag-out from the sampler page: the header's "Riff" handle renders the running patch as a
// WAV and drags it ("startPatchWavDrag"), the "MIDI" handle exports eight beats of the
// arpeggio and drags that ("startArpMidiDrag"); each listed sound gets a handle that drags
// its WAV from the samples folder ("startBrowserSoundWavDrag"). A drag starts on the press
// (the plug-in runs it while the button is held) and its answer shows on the message line;
// a sound not on disk yet asks to be kept first. The last answer is kept for the page's
// tests as window.samplerDrag.last.
(function () {
  "use strict";

  var page = window.samplerPage;
  var strip = document.getElementById("dragOut");
  var list = document.getElementById("soundList");
  if (!page || !strip) return;

  var busy = false;
  window.samplerDrag = { last: null };

  function patchName() {
    var text = document.getElementById("patchName").textContent;
    return text === "\u2014" ? "" : text;
  }

  function fileName(path) {
    return String(path || "").split("/").pop();
  }

  // `wrote`: whether the drag's source made a file (a riff or an arpeggio); a listed sound's
  // drag only offers the WAV already in the samples folder.
  function finished(what, reply, wrote) {
    window.samplerDrag.last = reply;
    if (!reply || typeof reply !== "object") {
      page.message.show(what + " could not be dragged", "error");
      return;
    }
    if (reply.nothingToRender) {
      page.message.show(what + ": nothing to render (both layers are empty)", "error");
      return;
    }
    if (reply.needsDownload) {
      page.message.show("Keep the sound first: its WAV is not in the samples folder yet", "error");
      return;
    }
    if (reply.ok !== true) {
      page.message.show(what + " could not be written" + (reply.filePath ? ": " + fileName(reply.filePath) : ""), "error");
      return;
    }
    var name = fileName(reply.filePath);
    if (reply.dropped) page.message.show(what + " dropped: " + name, "ok");
    else if (reply.releasedInside) page.message.show(what + " released over the sampler: nothing was dropped", "info");
    else if (wrote) page.message.show(what + " saved as " + name + " (not dropped)", "info");
    else page.message.show(what + " was not dragged: hold the handle down and move it out of the window", "info");
  }

  function drag(what, name, request, wrote) {
    if (busy) return;
    busy = true;
    strip.classList.add("busy");
    page.call(what + " could not be dragged", name, request).then(function (reply) {
      finished(what, reply, wrote);
    }).then(function () {
      busy = false;
      strip.classList.remove("busy");
    });
  }

  function handle(parent, text, title, onPress) {
    var b = document.createElement("button");
    b.className = "drag-handle";
    b.textContent = text;
    b.title = title;
    b.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      onPress();
    });
    parent.appendChild(b);
    return b;
  }

  handle(strip, "\u21E9 Riff", "Drag the patch out as a WAV riff", function () {
    drag("The riff", "startPatchWavDrag", { patchName: patchName() }, true);
  }).id = "dragRiff";
  handle(strip, "\u21E9 MIDI", "Drag the arpeggio out as a MIDI file", function () {
    drag("The arpeggio", "startArpMidiDrag", { patchName: patchName() }, true);
  }).id = "dragArp";

  // A drag handle on each listed sound, added as the list is drawn.
  function soundOf(row) {
    var sounds = (page.ui.loading && page.ui.loading.sounds) || [];
    for (var i = 0; i < sounds.length; i++)
      if (String(sounds[i].id) === row.dataset.id) return sounds[i];
    return null;
  }
  function decorate() {
    if (!list) return;
    Array.prototype.forEach.call(list.children, function (row) {
      if (row.querySelector(".drag-handle")) return;
      handle(row, "\u21E9", "Drag the sound's WAV out", function () {
        var sound = soundOf(row);
        if (!sound) return;
        drag("The sound", "startBrowserSoundWavDrag", {
          id: String(sound.id), title: sound.title || "", localWavPath: sound.localWavPath || "",
          requireMouseHeld: true
        }, false);
      });
    });
  }
  if (list) new MutationObserver(decorate).observe(list, { childList: true });
  decorate();
})();
