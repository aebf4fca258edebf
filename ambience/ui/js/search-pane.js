// The sound browser's search pane of "Deze Zevir": the filter choices the plug-in's search
// knows, the request it sends to "searchZevirSounds", and the line under the results (how many
// sounds matched, whether the pager can move on). The page (js/zevir.js) owns the saved view
// and the result list; this module only turns the view into a request and a reply into the
// pane's summary.
(function () {
  "use strict";

  // [value, label]; the first entry of each list is "no filter".
  var ROLES = [["", "Any role"], ["drone", "Drones & pads"], ["nature", "Nature & field"], ["foley", "Foley"],
               ["texture", "Textures & noise"], ["riser", "Risers & impacts"], ["scifi", "Sci-fi & dark"]];
  var MOODS = [["", "Any mood"], ["aetherium", "Aetherium horizon"], ["cyberpunk", "Cyberpunk rain"],
               ["horror", "Horror tension"], ["space", "Deep space"], ["lofi", "Lo-fi vinyl"], ["forest", "Organic forest"],
               ["trailer", "Trailer braam"], ["arctic", "Arctic wind"], ["cavern", "Cavern"],
               ["cathedral", "Cathedral shimmer"], ["industrial", "Industrial foundry"], ["coastal", "Coastal night"],
               ["warp_core", "Warp core"]];
  var STYLES = [["", "Any style"], ["dark", "Dark"], ["lofi", "Lo-fi"], ["organic", "Organic"],
                ["cinematic", "Cinematic"], ["ambient", "Ambient"]];
  var TYPES = [["", "Loops + one-shots"], ["loop", "Loops"], ["one-shot", "One-shots"]];
  var SORTS = [["popular", "Popular"], ["newest", "Newest"], ["alpha", "A\u2013Z"], ["shuffle", "Shuffle"]];
  var LISTS = { role: ROLES, mood: MOODS, style: STYLES, type: TYPES, sort: SORTS };

  function fill(select, options) {
    select.textContent = "";
    options.forEach(function (o) {
      var option = document.createElement("option");
      option.value = o[0];
      option.textContent = o[1];
      select.appendChild(option);
    });
  }

  // Puts the choices into the pane's selects (before the saved view is shown).
  function fillFilters($) {
    Object.keys(LISTS).forEach(function (id) { fill($(id), LISTS[id]); });
  }

  // A saved value the lists no longer hold falls back to "no filter" (the sort to "popular").
  function known(id, value) {
    return LISTS[id].some(function (o) { return o[0] === value; }) ? value : LISTS[id][0][0];
  }

  function newSeed() {
    return Math.floor(Math.random() * 1000000);
  }

  // The request of a view: only the filters that narrow the search are sent.
  function request(view, limit) {
    var r = { page: view.page, limit: limit, sort: known("sort", view.sort) };
    if (view.query) r.query = view.query;
    ["role", "mood", "style", "type"].forEach(function (id) {
      var v = known(id, view[id]);
      if (v) r[id] = v;
    });
    if (view.longOnly) r.longFormOnly = true;
    if (r.sort === "shuffle") r.seed = view.seed;
    return r;
  }

  // The summary line and the pager's state after a reply (of sounds, or of packs: `noun`).
  function showSummary(reply, view, noun) {
    var count = document.getElementById("resultCount");
    var ok = reply && reply.success === true;
    var total = ok ? Number(reply.total) || 0 : 0;
    noun = noun || "sound";
    count.textContent = ok ? total.toLocaleString("en-US") + " " + noun + (total === 1 ? "" : "s") : "\u2014";
    count.dataset.total = String(total);
    document.getElementById("prevPage").disabled = !(view.page > 1);
    document.getElementById("nextPage").disabled = !(ok && reply.hasMore === true);
  }

  // The page's own lists of sounds (auditioned: "recent", loaded into a layer: "owned"), the
  // newest first, each id once, at most 4096 (what the plug-in reads of them).
  function remember(list, id) {
    id = Number(id);
    if (!(id > 0)) return;
    var at = list.indexOf(id);
    if (at >= 0) list.splice(at, 1);
    list.unshift(id);
    if (list.length > 4096) list.length = 4096;
  }

  // The "Owned" and "Recent" scopes: the view's filters over the scope's sounds, in its order.
  function scopeRequest(view, limit) {
    var r = request(view, limit);
    r.ids = (view.scope === "owned" ? view.ownedIds : view.recentIds).slice();
    if (r.sort === "popular") r.sort = "preserve";
    return r;
  }

  // The scope statistics: how many packs the scope's ambience sounds come from.
  function showScopeStats(reply, view) {
    var count = document.getElementById("resultCount");
    if (!reply || reply.success !== true) return;
    var packs = view.scope === "owned" ? reply.ownedPackIds : reply.recentPackIds;
    count.dataset.packs = String((packs || []).length);
    count.title = (packs || []).length + " packs";
  }

  window.ZevirSearchPane = { fillFilters: fillFilters, known: known, newSeed: newSeed, request: request,
                             showSummary: showSummary, remember: remember, scopeRequest: scopeRequest,
                             showScopeStats: showScopeStats };
})();
