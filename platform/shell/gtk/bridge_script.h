// The script every window's top frame runs before its page: it holds the window's bridge token
// in a closure and offers the page a small API for calls and events. Only pages of the app's own
// origin get it, so a foreign page that somehow reached the top frame finds no bridge.
#pragma once

namespace qv::shell::gtk {

// __QV_LABEL__, __QV_TOKEN__ and __QV_ORIGIN__ are replaced by JSON string literals;
// __QV_TRACE_PAINT__ by true or false.
inline constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  var origin = __QV_ORIGIN__;
  if (window.top !== window || location.origin !== origin) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var token = __QV_TOKEN__;
  var label = __QV_LABEL__;
  var listeners = new Map();
  var nextId = 1;

  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  function call(kind, name, args) {
    var msg = { t: token, k: kind, c: String(name) };
    if (args instanceof ArrayBuffer) msg.b = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) msg.b = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else msg.a = args === undefined ? {} : args;
    var text;
    try { text = JSON.stringify(msg); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return post(text).then(function (answer) {
      var r = JSON.parse(answer);
      if (r.ok) return r.v;
      throw r.e;
    }, function (e) { throw String(e && e.message || e); });
  }

  function listen(event, fn) {
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, fn);
    return id;
  }

  function unlisten(event, id) {
    var set = listeners.get(event);
    if (set) { set.delete(id); if (set.size === 0) listeners.delete(event); }
  }

  function deliver(event, payloadText) {
    var set = listeners.get(event);
    if (!set) return;
    var payload = JSON.parse(payloadText);
    Array.from(set.values()).forEach(function (fn) {
      try { fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  var api = Object.freeze({ label: label, call: call, listen: listen, unlisten: unlisten });
  Object.defineProperty(window, "__QV_SHELL__", { value: api, writable: false, configurable: false });
  Object.defineProperty(window, "__QV_SHELL_EMIT__", { value: deliver, writable: false, configurable: false });

  // Links that open a new window go to the system instead when they are web, mail or phone
  // addresses; the shell's open service decides.
  document.addEventListener("click", function (e) {
    var node = e.target;
    while (node && node.nodeType === 1 && node.tagName !== "A") node = node.parentElement;
    if (!node || node.nodeType !== 1 || node.target !== "_blank") return;
    var href = String(node.href || "");
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    call("svc", "shell.open", { path: href }).catch(function (err) { console.error(err); });
  });

  if (__QV_TRACE_PAINT__) {
    var reported = false;
    var report = function () {
      if (reported) return;
      reported = true;
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { call("svc", "trace.first_paint", {}); });
      });
    };
    if (document.readyState !== "loading") report();
    else document.addEventListener("DOMContentLoaded", report, { once: true });
  }
})();)JS";

}  // namespace qv::shell::gtk
