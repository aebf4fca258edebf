// Updating a page in place: a push from the plug-in changes the text, attributes and classes
// of elements that already stand, and only where they differ. A click is a press and a
// release on the same node: a node replaced between the two (the text node a `textContent`
// write puts anew, even with the same text) loses the click in the web view and in Chromium,
// so text is written into the existing text node and nothing is written when it is unchanged.
// Nothing unchanged is written for a second reason: the web view lays out and repaints, on
// every write, the box around what was written (a text's whole column when it lies in a
// scrolling one), even when the value written is the one already there.
(function () {
  "use strict";

  var kit = window.DezeKit = window.DezeKit || {};

  // Sets the text of `node`, keeping its text node when it has exactly one.
  kit.setText = function (node, text) {
    if (!node) return;
    text = text === undefined || text === null ? "" : String(text);
    var only = node.firstChild;
    if (only && only === node.lastChild && only.nodeType === 3) {
      if (only.data !== text) only.data = text;
      return;
    }
    if (node.textContent !== text) node.textContent = text;
  };

  // Sets `node.dataset[key]` when it differs.
  kit.setData = function (node, key, value) {
    if (!node) return;
    value = String(value);
    if (node.dataset[key] !== value) node.dataset[key] = value;
  };

  // Sets a property of `node` (`hidden`, `disabled`, a progress bar's `value`) when it differs.
  kit.setIf = function (node, property, value) {
    if (node && node[property] !== value) node[property] = value;
  };

  // Sets an attribute when it differs.
  kit.setAttr = function (node, name, value) {
    if (!node) return;
    value = String(value);
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  };
})();
