/*
 * Produces the JavaScript that gives a page its window.__JUCE__ object, and puts the script tag
 * that loads it into an HTML document. In the page, calls and events leave as POST requests under
 * the root, while messages from the plug-in arrive over one EventSource. A call's answer is
 * emitted locally as "__juce__complete", whose listener looks up the promise by its id and
 * resolves it. A request that fails resolves too, with an object whose ok is false, so page code
 * has to look at the result instead of waiting for a rejection. The script leaves an existing
 * backend alone, so running it twice does no harm.
 */
#include "platform/bridge/BridgeScript.h"

#include <algorithm>
#include <cctype>

namespace deze::platform
{
namespace
{
// Kept as plain ES5-compatible code so that the older WebKit of a host's web view runs
// it as well as current Chromium.
const char* const scriptTemplate = R"JS((function () {
  "use strict";
  if (window.__JUCE__ && window.__JUCE__.backend)
    return;

  var root = %ROOT%;
  var listeners = new Map();
  var nextListenerId = 0;

  // Messages from the plug-in for an event no listener has asked for yet wait for its first
  // listener, in order (the last 32 of each, 64 events at most): the plug-in's first push
  // can arrive while the page's own scripts are still loading.
  var early = new Map();
  var heardOf = new Set();
  // The newest message of each event of the plug-in's, for a listener added after it came
  // (a script of the page that loads late, when an earlier one already listens): the plug-in
  // pushes its state when it changes, so a page that missed the last push may get none again.
  var newest = new Map();

  function addEventListener(eventId, fn) {
    if (!listeners.has(eventId))
      listeners.set(eventId, new Map());
    var id = nextListenerId++;
    var entry = { fn: fn, heard: false };
    listeners.get(eventId).set(id, entry);
    var waiting = early.get(eventId);
    if (!heardOf.has(eventId) && waiting) {
      // Handed over once the caller has finished adding its listeners; messages arriving
      // meanwhile join the queue, so none overtakes an older one.
      setTimeout(function () {
        early.delete(eventId);
        waiting.forEach(function (payload) { emitLocally(eventId, payload); });
      }, 0);
    } else if (newest.has(eventId)) {
      // The newest message, unless a newer one reaches this listener first.
      var kept = newest.get(eventId);
      setTimeout(function () {
        var forId = listeners.get(eventId);
        if (entry.heard || !forId || forId.get(id) !== entry)
          return;
        entry.heard = true;
        try { fn(kept.payload); } catch (e) { console.error(e); }
      }, 0);
    }
    heardOf.add(eventId);
    return [eventId, id];
  }

  function deliver(eventId, payload) {
    if (String(eventId).indexOf("__juce") !== 0)
      newest.set(eventId, { payload: payload });
    var waiting = early.get(eventId);
    if (waiting) {
      waiting.push(payload);
      if (waiting.length > 32)
        waiting.shift();
    } else if (heardOf.has(eventId)) {
      emitLocally(eventId, payload);
    } else if (early.size < 64) {
      early.set(eventId, [payload]);
    }
  }

  function removeEventListener(token) {
    var forId = listeners.get(token[0]);
    if (forId)
      forId.delete(token[1]);
  }

  function emitLocally(eventId, payload) {
    var forId = listeners.get(eventId);
    if (!forId)
      return;
    Array.from(forId.values()).forEach(function (entry) {
      entry.heard = true;
      try { entry.fn(payload); } catch (e) { console.error(e); }
    });
  }

  function failure(message) {
    return { ok: false, success: false, error: message };
  }

  // Each call and event is numbered, with an id of this page's own: the browser sends them
  // over several connections at once, and the plug-in puts them back in this order.
  var pageId = (function () {
    var bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");
  })();
  var sent = 0;
  function headers() {
    return { "Content-Type": "application/json", "X-Bridge-Order": pageId + ":" + (sent++) };
  }

  function invoke(name, params, resultId) {
    fetch(root + "__bridge__/call/" + encodeURIComponent(name), {
      method: "POST",
      headers: headers(),
      body: JSON.stringify(params === undefined ? [] : params),
      cache: "no-store"
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = text.length ? JSON.parse(text) : null;
        if (!response.ok && (value === null || typeof value !== "object"))
          value = failure("Native call failed: HTTP " + response.status);
        return value;
      });
    }).catch(function (e) {
      return failure("Native call failed: " + e.message);
    }).then(function (result) {
      emitLocally("__juce__complete", { promiseId: resultId, result: result });
    });
  }

  function emitEvent(eventId, payload) {
    if (eventId === "__juce__invoke") {
      invoke(payload.name, payload.params, payload.resultId);
      return;
    }
    fetch(root + "__bridge__/event", {
      method: "POST",
      headers: headers(),
      body: JSON.stringify({ eventId: eventId, payload: payload === undefined ? null : payload }),
      cache: "no-store",
      keepalive: true
    }).catch(function () {});
  }

  // Ids of our own promises are strings, so they never meet the numeric ids of JUCE's
  // front-end library when a page also loads that.
  var pending = new Map();
  var nextPromiseId = 0;
  addEventListener("__juce__complete", function (message) {
    var resolve = pending.get(message.promiseId);
    if (resolve) {
      pending.delete(message.promiseId);
      resolve(message.result);
    }
  });

  function getNativeFunction(name) {
    return function () {
      var promiseId = "bridge-" + (nextPromiseId++);
      var result = new Promise(function (resolve) { pending.set(promiseId, resolve); });
      emitEvent("__juce__invoke", { name: name, params: Array.prototype.slice.call(arguments), resultId: promiseId });
      return result;
    };
  }

  var resolveConnected;
  var connected = new Promise(function (resolve) { resolveConnected = resolve; });
  var source = new EventSource(root + "__bridge__/events");
  source.onopen = function () { resolveConnected(true); };
  source.onmessage = function (e) {
    var message;
    try { message = JSON.parse(e.data); } catch (x) { return; }
    deliver(message.eventId, message.payload);
  };

  window.__JUCE__ = {
    initialisationData: %INIT%,
    backend: {
      addEventListener: addEventListener,
      removeEventListener: removeEventListener,
      emitEvent: emitEvent,
      emitByBackend: deliver
    },
    getNativeFunction: getNativeFunction,
    eventsConnected: connected
  };
  if (typeof window.getNativeFunction === "undefined")
    window.getNativeFunction = getNativeFunction;
})();
)JS";

// Offset of the first match, ignoring case, or npos when there is none. HTML tag names may be
// written in either case, so "<head" has to find "<HEAD" as well. An empty needle matches at 0.
size_t findNoCase (const std::string& text, const std::string& needle)
{
    // The casts matter: std::tolower is undefined for negative values other than EOF, and the
    // bytes of non-ASCII text are negative where char is signed.
    auto it = std::search (text.begin(), text.end(), needle.begin(), needle.end(),
                           [] (char a, char b)
                           { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); });
    return it == text.end() ? std::string::npos : (size_t) (it - text.begin());
}

// Position just after the opening tag "<name" (followed by ">" or whitespace), or npos.
size_t afterOpeningTag (const std::string& html, const std::string& name)
{
    // Start of the part still to be searched. With "<header><head>" and the name "head", the first
    // match is at 0, but the character after the name, at 5, is "e", so the search goes on from 5,
    // finds the real tag at 8 and returns 14, just past its ">".
    size_t from = 0;
    while (true)
    {
        const auto at = findNoCase (html.substr (from), "<" + name);
        if (at == std::string::npos)
            return std::string::npos;
        // The match was counted from the start of the substring; adding the offset makes it a
        // position in the whole text.
        const auto start = from + at;
        const auto next = start + 1 + name.size();
        // The bounds check comes first because the text may end right after the name, which counts
        // as no tag.
        if (next < html.size() && (html[next] == '>' || std::isspace ((unsigned char) html[next])))
        {
            // Searched from the character after the name, so attributes are skipped and a ">"
            // directly behind the name is found too. A tag that is never closed gives npos, and
            // the caller then tries its next name.
            const auto close = html.find ('>', next);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
        // Moves past the rejected match, so every round advances and the loop ends. This is at
        // most the text's length, which substr still accepts, giving an empty string.
        from = next;
    }
}
} // namespace

juce::String makeBridgeScript (const juce::String& rootPath, const juce::var& initialisationData)
{
    // Both values go in as JSON, which makes the path a quoted and escaped string literal and the
    // data an expression the script can assign directly. The data is inserted last, so a "%ROOT%"
    // inside it stays as it is. The template has to remain plain ASCII, as juce::String expects of
    // a const char*.
    return juce::String (scriptTemplate)
        .replace ("%ROOT%", juce::JSON::toString (rootPath))
        .replace ("%INIT%", juce::JSON::toString (initialisationData, true));
}

std::string injectBridgeScript (const std::string& html, const std::string& scriptPath)
{
    // Written without async or defer, so the browser runs it before any script further down the
    // document, and those find window.__JUCE__ ready.
    const auto tag = "<script src=\"" + scriptPath + "\"></script>";

    // Tried from the innermost place outwards. "<html><head></head>" gets the tag at 12, inside
    // the head; without a head it goes after the html tag, and with a doctype alone after that,
    // since anything put before a doctype would switch the browser to quirks mode.
    for (const auto* name : {"head", "html", "!doctype"})
    {
        const auto at = afterOpeningTag (html, name);
        if (at != std::string::npos)
            return html.substr (0, at) + tag + html.substr (at);
    }
    // A fragment with none of these tags gets the script in front of everything; an empty document
    // becomes the tag alone.
    return tag + html;
}
} // namespace deze::platform
