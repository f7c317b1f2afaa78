// The host of one provider widget inside its sandboxed frame. The frame has no same-origin
// rights, so nothing here can reach the window that shows it; the one channel back is the
// height report posted to the parent.
(function () {
  "use strict";

  // The provider's widget loader: a setting of this build.
  var LOADER_URL = "https://widgets.sir.sportradar.com/quorvellan/widgetloader";
  var SOURCE = "sr-widget-frame";

  // 1. The desktop shell's globals, should any be visible in this frame, are put out of reach.
  ["__QV_SHELL__", "__QV_TEST_BRIDGE__", "__qvDeliver", "__qvBytes", "webkit"].forEach(function (name) {
    try {
      delete window[name];
    } catch (e) {}
    try {
      Object.defineProperty(window, name, { value: undefined, writable: false, configurable: false });
    } catch (e) {}
  });

  // 2. Storage the sandbox refuses is replaced by an in-memory store.
  function memoryStorage() {
    var keys = [];
    var values = Object.create(null);
    var store = {
      key: function (i) {
        return i >= 0 && i < keys.length ? keys[i] : null;
      },
      getItem: function (k) {
        k = String(k);
        return k in values ? values[k] : null;
      },
      setItem: function (k, v) {
        k = String(k);
        if (!(k in values)) keys.push(k);
        values[k] = String(v);
      },
      removeItem: function (k) {
        k = String(k);
        if (!(k in values)) return;
        delete values[k];
        keys.splice(keys.indexOf(k), 1);
      },
      clear: function () {
        keys = [];
        values = Object.create(null);
      },
    };
    Object.defineProperty(store, "length", {
      get: function () {
        return keys.length;
      },
    });
    return store;
  }
  ["localStorage", "sessionStorage"].forEach(function (name) {
    var works = false;
    try {
      var s = window[name];
      s.setItem("__sr_probe__", "1");
      s.removeItem("__sr_probe__");
      works = true;
    } catch (e) {}
    if (works) return;
    try {
      Object.defineProperty(window, name, { value: memoryStorage(), configurable: true });
    } catch (e) {}
  });

  // 3. Height reports: whenever the root's height changed and is above 0.
  var lastHeight = 0;
  function report() {
    var root = document.getElementById("sr-root");
    if (!root) return;
    var h = Math.ceil(root.getBoundingClientRect().height);
    if (!(h > 0) || h === lastHeight) return;
    lastHeight = h;
    try {
      window.parent.postMessage({ source: SOURCE, height: h }, "*");
    } catch (e) {}
  }
  function startReports() {
    if (typeof ResizeObserver === "function") new ResizeObserver(report).observe(document.documentElement);
    window.addEventListener("load", report);
    setInterval(report, 1000);
    report();
  }

  // 4. Parameters.
  var q = new URLSearchParams(location.search);
  var widget = { name: "match.matchList", options: {} };
  var raw = q.get("widget");
  if (raw) {
    try {
      var parsed = JSON.parse(raw);
      if (typeof parsed === "string") widget = { name: parsed, options: {} };
      else if (parsed && typeof parsed.name === "string") {
        widget = { name: parsed.name, options: parsed.options && typeof parsed.options === "object" ? parsed.options : {} };
      }
    } catch (e) {}
  }
  var ctx = {
    matchId: q.get("matchId") || "",
    uniqueTournamentId: q.get("uniqueTournamentId") || "",
    seasonId: q.get("seasonId") || "",
    sportId: q.get("sportId") || "",
  };
  var language = q.get("language") || "en";

  function mount(triesLeft) {
    var container = document.getElementById("sr-widget");
    if (typeof window.SIR !== "function" || !container) {
      if (triesLeft > 0) setTimeout(function () { mount(triesLeft - 1); }, 100);
      return;
    }
    container.innerHTML = "";
    var options = {};
    for (var k in ctx) options[k] = ctx[k];
    for (var o in widget.options) options[o] = widget.options[o];
    try {
      window.SIR("addWidget", container, widget.name, options);
    } catch (e) {
      console.error("addWidget failed:", e);
    }
  }

  function start() {
    startReports();
    if (!ctx.matchId) return;
    // 5. The provider's API: its configuration, then its loader.
    window.SIR_CONFIG = { language: language };
    var s = document.createElement("script");
    s.id = "sir-widget-loader";
    s.async = true;
    s.setAttribute("data-sr-language", language);
    s.src = LOADER_URL;
    s.addEventListener("load", function () { mount(50); });
    document.head.appendChild(s);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
