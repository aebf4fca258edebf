// Presses that reach every control of a page. The plug-in's web view (WebKitGTK) sends the
// first press after a list was picked from with the keyboard as mouse events only: the
// list's popup took the release of the press that opened it, and no pointerdown, pointermove
// or pointerup follows until the button is let go. Controls that act on pointer events (drag
// handles, wheels, pads, keys, knobs) would miss that press. Loaded before the page's own
// scripts, this gives such a press its pointer events: a mousedown with no pointerdown of
// its own is preceded by a pointerdown at the same place, with the same button and keys, on
// the same element, and until its release each mousemove and the mouseup are preceded by a
// pointermove and a pointerup on that element (as a captured pointer's would be). A press the
// browser sends as pointer events is left alone; a mouse event whose pointer event was
// cancelled stays cancelled.
(function () {
  "use strict";

  var pointerPress = false;  // a pointerdown came since the last release
  var pointerMove = false;   // a pointermove came since the last mousemove
  var held = null;           // the element of a press given pointer events here

  function send(type, mouse, target) {
    if (typeof PointerEvent !== "function" || !target || !target.dispatchEvent) return;
    var event = new PointerEvent(type, {
      bubbles: true, cancelable: true, composed: true, view: window, detail: mouse.detail,
      clientX: mouse.clientX, clientY: mouse.clientY, screenX: mouse.screenX, screenY: mouse.screenY,
      button: type === "pointermove" ? -1 : mouse.button, buttons: mouse.buttons,
      ctrlKey: mouse.ctrlKey, shiftKey: mouse.shiftKey, altKey: mouse.altKey, metaKey: mouse.metaKey,
      pointerId: 1, pointerType: "mouse", isPrimary: true, width: 1, height: 1,
      pressure: mouse.buttons ? 0.5 : 0
    });
    if (!target.dispatchEvent(event)) mouse.preventDefault();
  }

  window.addEventListener("pointerdown", function () { pointerPress = true; }, true);
  window.addEventListener("pointermove", function () { pointerMove = true; }, true);
  window.addEventListener("pointerup", function () { pointerPress = false; }, true);
  window.addEventListener("pointercancel", function () { pointerPress = false; }, true);

  window.addEventListener("mousedown", function (e) {
    // The flag is cleared here too: the press that opened a list's popup had its pointerdown,
    // and the popup took its release.
    var byPointer = pointerPress;
    pointerPress = false;
    if (byPointer) return;
    held = e.target;
    send("pointerdown", e, held);
  }, true);
  window.addEventListener("mousemove", function (e) {
    var moved = pointerMove;
    pointerMove = false;
    if (held && !moved) send("pointermove", e, held);
  }, true);
  window.addEventListener("mouseup", function (e) {
    var target = held;
    held = null;
    pointerPress = false;
    if (target) send("pointerup", e, target);
  }, true);
})();
