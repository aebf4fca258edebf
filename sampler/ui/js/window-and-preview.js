// Small controls of the sampler page that belong to the window and the preview: the window
// zoom of the settings sheet resizes the window at once ("setWindowSize"), the space bar
// outside text fields goes to the host's transport ("forwardSpaceToHost"), and the sound
// list's stop button ends the preview ("stopBrowserAudition").
(function () {
  "use strict";

  var page = window.samplerPage;
  if (!page) return;
  var baseWidth = 1180;

  var zoom = document.getElementById("setZoom");
  if (zoom)
    zoom.addEventListener("change", function () {
      var z = Math.max(0.75, Math.min(1.5, Number(zoom.value) || 1));
      page.call("The window was not resized", "setWindowSize", { width: Math.round(baseWidth * z) });
    });

  document.addEventListener("keydown", function (e) {
    if (e.code !== "Space" || e.repeat) return;
    var t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    e.preventDefault();
    page.call("Space did not reach the host", "forwardSpaceToHost");
  });

  var head = document.querySelector("#soundBrowser .browser-head");
  if (head) {
    var stop = document.createElement("button");
    stop.id = "stopPreview";
    stop.textContent = "\u25a0";
    stop.title = "Stop the preview";
    stop.addEventListener("click", function () {
      page.call("The preview did not stop", "stopBrowserAudition").then(function (r) {
        if (r === true) page.message.show("Preview stopped", "ok");
      });
    });
    var volume = head.querySelector("label");
    head.insertBefore(stop, volume ? volume.nextSibling : null);
  }
})();
