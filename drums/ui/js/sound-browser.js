// The drum page's sound browser and catalog status: a drawer on the panel's right edge
// that searches the catalog's one-shots ("searchOneShots": text, role, style, mood, pack,
// sort, pages), shows the catalog's state ("getCatalogStatus") and asks for an update
// ("checkCatalogUpdate"). Its settings are part of the page state the plug-in keeps: this
// module registers a section in window.dezePageSections, which the page saves with its view
// and hands back when it opens.
(function () {
  "use strict";
  var native = window.dezeNative;
  var LIMIT = 40;
  var ROLES = [["all", "All drums"], ["kick", "Kick"], ["snare", "Snare"], ["clap", "Clap"], ["hihat", "Hi-hats"],
               ["chat", "Closed hat"], ["ohat", "Open hat"], ["cymbal", "Cymbal"], ["tom", "Tom"], ["perc", "Perc"],
               ["rim", "Rim"], ["sub808", "808"], ["fx", "FX"], ["foley", "Foley"], ["vocal", "Vocal"],
               ["stab", "Stab"], ["any", "Everything"]];
  var SORTS = [["popular", "Popular"], ["newest", "Newest"], ["alpha", "A–Z"], ["random", "Shuffle"]];

  var settings = { open: false, query: "", role: "all", style: "", mood: "", sort: "popular", packId: 0,
                   packTitle: "", page: 1, seed: 1337 };
  var last = null;      // the last search reply
  var searchNo = 0;     // replies of older searches are ignored
  var statusTimer = 0;
  var root = null;

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function q(name) { return root.querySelector("[data-sb=" + name + "]"); }
  function saveSoon() { if (window.dezePage && window.dezePage.saveSoon) window.dezePage.saveSoon(); }

  function options(select, list) {
    list.forEach(function (o) {
      var option = el("option", "", o[1]);
      option.value = o[0];
      select.appendChild(option);
    });
  }

  function build() {
    root = el("aside", "sound-browser");
    root.id = "soundBrowser";
    root.innerHTML =
      '<button class="sb-tab" data-sb="tab" title="Sound browser"><span class="vtext">SOUNDS</span></button>' +
      '<div class="sb-body">' +
      '  <div class="sb-catalog"><span class="sb-lamp" data-sb="lamp"></span>' +
      '    <span class="sb-catalog-text" data-sb="catalog">catalog…</span>' +
      '    <div class="sb-progress"><div data-sb="progress"></div></div>' +
      '    <button data-sb="update" title="Check for a newer catalog (Shift: download it again)">Update</button></div>' +
      '  <div class="sb-filters">' +
      '    <input data-sb="query" type="search" placeholder="Search one-shots" spellcheck="false">' +
      '    <select data-sb="role" title="Role"></select>' +
      '    <input data-sb="style" placeholder="Style" spellcheck="false">' +
      '    <input data-sb="mood" placeholder="Mood" spellcheck="false">' +
      '    <select data-sb="sort" title="Order"></select>' +
      '  </div>' +
      '  <div class="sb-pack" data-sb="pack" hidden><span data-sb="packTitle"></span><button data-sb="packClear" title="All packs">×</button></div>' +
      '  <ol class="sb-results" data-sb="results"></ol>' +
      '  <div class="sb-pager"><button data-sb="prev">‹</button><span data-sb="pageText">–</span>' +
      '    <button data-sb="next">›</button></div>' +
      '</div>';
    document.body.appendChild(root);
    options(q("role"), ROLES);
    options(q("sort"), SORTS);

    q("tab").addEventListener("click", function () { setOpen(!settings.open); });
    var typing = {};
    ["query", "style", "mood"].forEach(function (name) {
      q(name).addEventListener("input", function () {
        clearTimeout(typing[name]);
        typing[name] = setTimeout(function () { change(name, q(name).value.trim()); }, 250);
      });
      q(name).addEventListener("change", function () {
        clearTimeout(typing[name]);
        change(name, q(name).value.trim());
      });
    });
    q("role").addEventListener("change", function () { change("role", q("role").value); });
    q("sort").addEventListener("change", function () {
      if (q("sort").value === "random")
        settings.seed = 1 + Math.floor(Math.random() * 2147483646);
      change("sort", q("sort").value);
    });
    q("packClear").addEventListener("click", function () { settings.packTitle = ""; change("packId", 0); });
    q("prev").addEventListener("click", function () { turn(-1); });
    q("next").addEventListener("click", function () { turn(1); });
    q("update").addEventListener("click", function (e) { update(e.shiftKey); });
  }

  function change(key, value) {
    if (settings[key] === value)
      return;
    settings[key] = value;
    settings.page = 1;
    saveSoon();
    search();
  }

  function turn(delta) {
    if (!last)
      return;
    var pages = Math.max(1, Math.ceil((last.total || 0) / LIMIT));
    var page = Math.min(pages, Math.max(1, settings.page + delta));
    if (page === settings.page)
      return;
    settings.page = page;
    saveSoon();
    search();
  }

  function setOpen(open) {
    settings.open = !!open;
    root.dataset.open = settings.open ? "true" : "false";
    saveSoon();
    if (settings.open && !last)
      search();
  }

  // The controls show the settings only when they come from elsewhere (a restored page):
  // a field being typed in is never overwritten.
  function showSettings() {
    q("query").value = settings.query;
    q("role").value = settings.role;
    q("style").value = settings.style;
    q("mood").value = settings.mood;
    q("sort").value = settings.sort;
    showPack();
    root.dataset.open = settings.open ? "true" : "false";
  }

  function showPack() {
    q("pack").hidden = !(settings.packId > 0);
    q("packTitle").textContent = "Pack: " + (settings.packTitle || settings.packId);
  }

  function search() {
    showPack();
    var mine = ++searchNo;
    var request = { query: settings.query, role: settings.role, style: settings.style || "all",
                    mood: settings.mood || "all", sort: settings.sort, page: settings.page, limit: LIMIT };
    if (settings.packId > 0) request.packId = settings.packId;
    if (settings.sort === "random") request.seed = settings.seed;
    root.dataset.searching = "true";
    return native.call("searchOneShots", request).then(function (reply) {
      if (mine !== searchNo)
        return;
      root.dataset.searching = "false";
      if (!reply || reply.success === false) {
        last = null;
        showResults([], "No search: " + (reply && reply.error ? reply.error : "no reply"));
        return;
      }
      last = reply;
      showResults(reply.sounds || [], null);
    }, function () { root.dataset.searching = "false"; });
  }

  function waveform(peaks) {
    var svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 48 16");
    svg.setAttribute("preserveAspectRatio", "none");
    svg.classList.add("sb-wave");
    if (Array.isArray(peaks) && peaks.length) {
      var max = Math.max.apply(null, peaks.map(Math.abs)) || 1, d = "";
      for (var i = 0; i < 48; ++i) {
        var v = Math.abs(peaks[Math.floor(i * peaks.length / 48)] || 0) / max * 7.5;
        d += "M" + (i + 0.5) + " " + (8 - v) + "V" + (8 + v);
      }
      var path = document.createElementNS("http://www.w3.org/2000/svg", "path");
      path.setAttribute("d", d);
      svg.appendChild(path);
    }
    return svg;
  }

  function showResults(sounds, problem) {
    var list = q("results");
    list.textContent = "";
    if (problem || !sounds.length)
      list.appendChild(el("li", "sb-empty", problem || "No one-shots match."));
    sounds.forEach(function (s) {
      var row = el("li", "sb-sound");
      row.dataset.id = s.id;
      row.appendChild(waveform(s.peaks));
      var text = el("div", "sb-text");
      text.appendChild(el("div", "sb-title", s.title || ("Sound " + s.id)));
      var meta = el("div", "sb-meta");
      var pack = el("button", "sb-packlink", s.packTitle || "No pack");
      pack.disabled = !(s.productId > 0);
      pack.title = "Only this pack";
      pack.addEventListener("click", function () { settings.packTitle = s.packTitle; change("packId", s.productId); });
      meta.appendChild(pack);
      if (s.key) meta.appendChild(el("span", "sb-key", s.key));
      if (s.localWavPath) meta.appendChild(el("span", "sb-local", "on disk"));
      text.appendChild(meta);
      row.appendChild(text);
      list.appendChild(row);
    });
    var total = last ? last.total || 0 : 0;
    var pages = Math.max(1, Math.ceil(total / LIMIT));
    q("pageText").textContent = last ? settings.page + " / " + pages + " · " + total + " sounds" : "–";
    q("prev").disabled = !last || settings.page <= 1;
    q("next").disabled = !last || !last.hasMore;
  }

  function showStatus(status) {
    if (!status || typeof status !== "object")
      return;
    var lamp = q("lamp");
    lamp.dataset.state = status.isUpdating ? "updating" : status.isReady ? "ready" : "off";
    // While the plug-in is still counting, its figures are stand-ins: none is shown.
    var text = status.isUpdating ? (status.message || "Updating…")
             : status.counting ? "Counting the catalog…"
             : status.isReady ? (status.drumCount || status.oneShotCount || 0) + " drum one-shots · " +
                                (status.drumPackCount || status.packCount || 0) + " packs" +
                                (status.version ? " · v" + status.version : "")
             : (status.message || "No catalog yet");
    q("catalog").textContent = text;
    q("catalog").title = status.message || "";
    q("progress").style.width = Math.round(Math.max(0, Math.min(1, Number(status.progress) || 0)) * 100) + "%";
    q("progress").parentNode.hidden = !status.isUpdating;
    q("update").disabled = !!status.isUpdating;
    clearTimeout(statusTimer);
    // Asked again while an update runs or the counts are not in; then no more.
    if (status.isUpdating || status.counting)
      statusTimer = setTimeout(refreshStatus, 1000);
  }

  function refreshStatus() {
    return native.call("getCatalogStatus").then(showStatus, function () {});
  }

  function update(force) {
    q("update").disabled = true;
    var answer = native.call("checkCatalogUpdate", force).then(function (reply) {
      if (reply && reply.message)
        q("catalog").title = reply.message;
      return refreshStatus();
    }).then(function () {
      if (settings.open) search();
    }, function () {});
    // The answer comes when the update ends: show its progress meanwhile.
    setTimeout(refreshStatus, 300);
    return answer;
  }

  function restore(saved) {
    if (!saved || typeof saved !== "object")
      return;
    ["query", "style", "mood", "packTitle"].forEach(function (k) {
      if (typeof saved[k] === "string") settings[k] = saved[k];
    });
    if (ROLES.some(function (r) { return r[0] === saved.role; })) settings.role = saved.role;
    if (SORTS.some(function (s) { return s[0] === saved.sort; })) settings.sort = saved.sort;
    ["packId", "page", "seed"].forEach(function (k) {
      var n = Number(saved[k]);
      if (Number.isInteger(n) && n >= (k === "packId" ? 0 : 1)) settings[k] = n;
    });
    settings.open = saved.open === true;
    showSettings();
    if (settings.open)
      search();
  }

  build();
  showSettings();
  refreshStatus();
  window.dezePageSections = window.dezePageSections || {};
  window.dezePageSections.soundBrowser = {
    save: function () { return Object.assign({}, settings); },
    restore: restore,
  };
  window.dezeSoundBrowser = {
    state: function () { return { settings: Object.assign({}, settings), last: last }; },
    search: search,
    refreshStatus: refreshStatus,
    update: update,
    setOpen: setOpen,
  };
})();
