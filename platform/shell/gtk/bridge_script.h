// The two scripts every window's top frame runs before its page.
//
// The bridge itself lives in a script world of its own (kBridgeWorld): only that world sees the
// message channel to the native side, only this script runs in it, and it alone holds the
// window's token. Page scripts, and scripts of frames of the same origin, which share the page's
// world, can neither post to the native side nor reach the functions the native side calls to
// deliver events.
//
// The page's world gets a small client end: a MessagePort to the bridge world, handed over once
// while the document starts (before any page script or frame exists), and a capability object
// that the page's own client takes exactly once through the one-shot getter `__QV_SHELL__`.
// Every builtin that client end uses is taken when it starts, so nothing a page or a frame
// replaces later sees what crosses the channel.
//
// Only pages of the app's own origin get either script, so a foreign page that somehow reached
// the top frame finds no bridge.
#pragma once

namespace qv::shell::gtk {

// Carries page calls to the native side and brings answers and events back over one
// MessageChannel. The page script stores each call's resolve and reject in pending under a number,
// then sends number and body: as a port message until its offer is accepted, afterwards as a
// synchronous event on port2. The bridge script prepends the token, posts to ipc and returns the
// answer under that number, which settles the promise once. An answer "B:7:3" waits until 3 bytes
// for id 7 have arrived, then transfers their buffer. Script injection, handler registration and
// native calls must all use this same world name.
inline constexpr const char* kBridgeWorld = "qv-bridge";

// The bridge world's script. __QV_TOKEN__ and __QV_ORIGIN__ are replaced by JSON string
// literals; __QV_TRACE_PAINT__ by true or false.
inline constexpr const char* kBridgeCoreScript = R"JS((function () {
  "use strict";
  var origin = __QV_ORIGIN__;
  if (window.top !== window || location.origin !== origin) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var head = '{"t":' + JSON.stringify(__QV_TOKEN__) + ",";
  var port = null;
  var early = [];

  // A call body is the message without its token: '{"k":...}'.
  function send(body) {
    if (typeof body !== "string" || body.charAt(0) !== "{") {
      return Promise.resolve('{"ok":false,"e":"refused: malformed bridge message (not a JSON object)"}');
    }
    return post(head + body.slice(1)).then(null, function (e) {
      return JSON.stringify({ ok: false, e: String((e && e.message) || e) });
    });
  }

  function answer(id, text) {
    var bytes = typeof text === "string" && /^B:(\d+):(\d+)$/.exec(text);
    if (!bytes) return port.dispatchEvent(new CustomEvent("qv-answer", { detail: id + "\n" + text }));
    awaitBytes(+bytes[1], +bytes[2], function (buffer) { port.postMessage(["b", id, buffer], [buffer]); });
  }

  function onPortMessage(e) {
    var m = e.data;
    if (!Array.isArray(m) || m.length !== 2) return;
    var id = m[0];
    send(m[1]).then(function (text) { answer(id, text); });
  }

  // The same call, dispatched on this end of the channel by the page side while it runs: the
  // call reaches the native side at once instead of a task later, and its answer goes back the
  // same way. Only the page side's client holds this end.
  function onPortCall(e) {
    var text = e.detail;
    if (typeof text !== "string") return;
    var cut = text.indexOf("\n");
    if (cut < 1) return;
    var id = +text.slice(0, cut);
    send(text.slice(cut + 1)).then(function (t) { answer(id, t); });
  }

  // A byte result comes in pieces of base64 text beside the call's answer, which names it;
  // both may arrive in either order.
  var incoming = new Map();
  function bytesOf(k, size) {
    var b = incoming.get(k);
    if (!b) {
      b = { data: new Uint8Array(size), got: 0, done: null };
      incoming.set(k, b);
    }
    return b;
  }
  function complete(k) {
    var b = incoming.get(k);
    if (!b || !b.done || b.got < b.data.length) return;
    incoming.delete(k);
    b.done(b.data.buffer);
  }
  function receiveBytes(k, offset, size, text) {
    var b = bytesOf(k, size);
    var bin = atob(text);
    for (var i = 0; i < bin.length; i++) b.data[offset + i] = bin.charCodeAt(i);
    b.got += bin.length;
    complete(k);
  }
  function awaitBytes(k, size, done) {
    bytesOf(k, size).done = done;
    complete(k);
  }
  Object.defineProperty(window, "__qvBytes", { value: receiveBytes });

  // The native side calls this (in this world only) to deliver an event to the page's listeners.
  function deliver(name, payloadText) {
    if (port) port.dispatchEvent(new CustomEvent("qv-event", { detail: name + "\n" + payloadText }));
    else if (early.length < 10000) early.push(["e", name, payloadText]);
  }
  Object.defineProperty(window, "__qvDeliver", { value: deliver });

  // The page's end of the channel arrives in a cancelable event while the document starts;
  // cancelling it tells the page side that its offer was taken.
  function accept(e) {
    if (port || !e.ports || e.ports.length !== 1) return;
    port = e.ports[0];
    e.preventDefault();
    e.stopImmediatePropagation();
    window.removeEventListener("qv-bridge-offer", accept, true);
    port.onmessage = onPortMessage;
    port.addEventListener("qv-call", onPortCall);
    early.forEach(function (m) { port.postMessage(m); });
    early = [];
  }
  window.addEventListener("qv-bridge-offer", accept, true);
  window.dispatchEvent(new Event("qv-bridge-ready"));
  setTimeout(function () { window.removeEventListener("qv-bridge-offer", accept, true); }, 0);

  function callService(name, args) {
    return send('{"k":"svc","c":' + JSON.stringify(name) + ',"a":' + JSON.stringify(args) + "}");
  }

  // Links that open a new window go to the system instead when they are web, mail or phone
  // addresses; the shell's open service decides.
  document.addEventListener("click", function (e) {
    var node = e.target;
    while (node && node.nodeType === 1 && node.tagName !== "A") node = node.parentElement;
    if (!node || node.nodeType !== 1 || node.target !== "_blank") return;
    var href = String(node.href || "");
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    callService("shell.open", { path: href });
  });

  if (__QV_TRACE_PAINT__) {
    // The first frame that shows the page's own screen: two animation frames after the page's
    // root element has content (a page without such a root counts once it is parsed).
    // With it go the page's own times of its stages, and the marks it set, in ms since its
    // navigation started.
    var reported = false;
    var marks = {};
    var mark = function (name) { marks[name] = Math.round(performance.now() * 10) / 10; };
    var report = function () {
      if (reported) return;
      reported = true;
      mark("root-filled");
      requestAnimationFrame(function () {
        mark("frame-1");
        requestAnimationFrame(function () {
          mark("frame-2");
          // The page's own marks (performance.mark), for a finer breakdown of its boot.
          performance.getEntriesByType("mark").forEach(function (m) {
            if (!(m.name in marks)) marks[m.name] = Math.round(m.startTime * 10) / 10;
          });
          var nav = performance.getEntriesByType("navigation")[0];
          if (nav) {
            ["responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"].forEach(function (k) {
              if (nav[k]) marks[k] = Math.round(nav[k] * 10) / 10;
            });
          }
          callService("trace.first_paint", { marks: marks });
        });
      });
    };
    document.addEventListener("DOMContentLoaded", function () { mark("dom-content-loaded"); }, { once: true });
    var whenShown = function () {
      var root = document.getElementById("root");
      if (!root || root.firstElementChild) return report();
      new MutationObserver(function (records, observer) {
        if (!root.firstElementChild) return;
        observer.disconnect();
        report();
      }).observe(root, { childList: true });
    };
    if (document.readyState !== "loading") whenShown();
    else document.addEventListener("DOMContentLoaded", whenShown, { once: true });
  }
})();)JS";

// The page world's script. __QV_LABEL__ and __QV_ORIGIN__ are replaced by JSON string literals;
// __QV_TEST_KEY__ by a JSON string literal in test builds that were given a key, else null.
// __QV_TIMERS_ON_PACE__ by true when the view's timers are not throttled while it is hidden.
inline constexpr const char* kBridgePageScript = R"JS((function () {
  "use strict";
  var origin = __QV_ORIGIN__;
  if (window.top !== window || location.origin !== origin) return;
  var label = __QV_LABEL__;
  var testKey = __QV_TEST_KEY__;
  var timersOnPace = __QV_TIMERS_ON_PACE__;
  var DEPTH_ERROR = "refused: the call's arguments nest deeper than 128 levels";

  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var MapCtor = Map;
  var mapGet = uncurry(Map.prototype.get);
  var mapSet = uncurry(Map.prototype.set);
  var mapDelete = uncurry(Map.prototype.delete);
  var mapForEach = uncurry(Map.prototype.forEach);
  var mapSize = uncurry(Object.getOwnPropertyDescriptor(Map.prototype, "size").get);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var portPost = uncurry(MessagePort.prototype.postMessage);
  var portStart = uncurry(MessagePort.prototype.start);
  var addListener = uncurry(EventTarget.prototype.addEventListener);
  var removeListener = uncurry(EventTarget.prototype.removeEventListener);
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var MessageChannelCtor = MessageChannel;
  var MessageEventCtor = MessageEvent;
  var CustomEventCtor = CustomEvent;
  var detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get);
  var indexOf = uncurry(String.prototype.indexOf);
  var sliceText = uncurry(String.prototype.slice);
  var setTimer = setTimeout;
  var apply = Reflect.apply;
  var fromCharCode = String.fromCharCode;
  var subarray = uncurry(Uint8Array.prototype.subarray);
  var StringCtor = String;
  var Uint8 = Uint8Array;
  var ArrayBufferCtor = ArrayBuffer;
  var isView = ArrayBuffer.isView;
  var isArray = Array.isArray;
  var toBase64Text = btoa;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var getPrototypeOf = Object.getPrototypeOf;
  var RangeErrorProto = RangeError.prototype;
  var report = console.error;

  var channel = new MessageChannelCtor();
  var port = channel.port1;
  var pending = new MapCtor();
  var listeners = new MapCtor();
  var nextCall = 1;
  var nextListener = 1;

  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += apply(fromCharCode, null, subarray(bytes, i, i + 0x8000));
    }
    return toBase64Text(s);
  }

  function isRangeError(e) {
    for (var p = e; p !== null && typeof p === "object"; p = getPrototypeOf(p)) {
      if (p === RangeErrorProto) return true;
    }
    return false;
  }

  function body(kind, name, args) {
    var head = '{"k":' + stringify(kind) + ',"c":' + stringify(StringCtor(name));
    if (args instanceof ArrayBufferCtor) return head + ',"b":"' + toBase64(new Uint8(args)) + '"}';
    if (isView(args)) {
      return head + ',"b":"' + toBase64(new Uint8(args.buffer, args.byteOffset, args.byteLength)) + '"}';
    }
    var text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      // The serialiser runs out of stack long before the native limit would be reached.
      throw isRangeError(e) ? DEPTH_ERROR : StringCtor((e && e.message) || e);
    }
    return head + ',"a":' + (text === undefined ? "null" : text) + "}";
  }

  function send(text) {
    return new PromiseCtor(function (resolve, reject) {
      var id = nextCall++;
      mapSet(pending, id, [resolve, reject]);
      // Once the bridge world holds its end, a call is handed to it right away on that end;
      // until then it waits in the channel.
      if (offered) dispatch(channel.port2, new CustomEventCtor("qv-call", { detail: id + "\n" + text }));
      else portPost(port, [id, text]);
    });
  }

  function call(kind, name, args) {
    var text;
    try {
      text = body(kind, name, args);
    } catch (e) {
      return new PromiseCtor(function (_, reject) { reject(e); });
    }
    return send(text);
  }

  function settle(id, answer) {
    var entry = mapGet(pending, id);
    if (!entry) return;
    mapDelete(pending, id);
    var r;
    try {
      r = parse(answer);
    } catch (e) {
      entry[1]("refused: malformed bridge answer");
      return;
    }
    if (r === null || typeof r !== "object") entry[1]("refused: malformed bridge answer");
    else if (r.ok !== true) entry[1](hasOwn(r, "e") ? r.e : "refused: malformed bridge answer");
    else entry[0](hasOwn(r, "v") ? r.v : undefined);
  }

  function settleBytes(id, buffer) {
    var entry = mapGet(pending, id);
    if (!entry) return;
    mapDelete(pending, id);
    entry[0](buffer);
  }

  function deliver(name, payloadText) {
    var set = mapGet(listeners, name);
    if (!set) return;
    var payload;
    try {
      payload = parse(payloadText);
    } catch (e) {
      return;
    }
    var fns = [];
    mapForEach(set, function (fn) { fns[fns.length] = fn; });
    for (var i = 0; i < fns.length; i++) {
      try {
        fns[i]({ event: name, payload: payload });
      } catch (e) {
        apply(report, console, [e]);
      }
    }
  }

  addListener(port, "message", function (e) {
    var m = e.data;
    if (!isArray(m)) return;
    if (m[0] === "r") settle(m[1], m[2]);
    else if (m[0] === "b") settleBytes(m[1], m[2]);
    else if (m[0] === "e") deliver(m[1], m[2]);
  });
  portStart(port);
  // Answers and events the bridge world dispatches on its end, in the order it got them.
  function split(e) {
    var text = detailOf(e);
    if (typeof text !== "string") return null;
    var cut = indexOf(text, "\n");
    return cut < 1 ? null : [sliceText(text, 0, cut), sliceText(text, cut + 1)];
  }
  addListener(channel.port2, "qv-answer", function (e) {
    var m = split(e);
    if (m) settle(+m[0], m[1]);
  });
  addListener(channel.port2, "qv-event", function (e) {
    var m = split(e);
    if (m) deliver(m[0], m[1]);
  });

  // Hands the other end to the bridge world, whichever of the two scripts ran first.
  var offered = false;
  function offer() {
    if (offered) return;
    var ev = new MessageEventCtor("qv-bridge-offer", { cancelable: true, ports: [channel.port2] });
    if (!dispatch(window, ev)) {
      offered = true;
      removeListener(window, "qv-bridge-ready", offer, true);
    }
  }
  addListener(window, "qv-bridge-ready", offer, true);
  offer();
  setTimer(function () { removeListener(window, "qv-bridge-ready", offer, true); }, 0);

  function listen(event, fn) {
    var id = nextListener++;
    var set = mapGet(listeners, event);
    if (!set) {
      set = new MapCtor();
      mapSet(listeners, event, set);
    }
    mapSet(set, id, fn);
    return id;
  }

  function unlisten(event, id) {
    var set = mapGet(listeners, event);
    if (!set) return;
    mapDelete(set, id);
    if (mapSize(set) === 0) mapDelete(listeners, event);
  }

  var api = freeze({ label: label, call: call, listen: listen, unlisten: unlisten, timersOnPace: timersOnPace });
  var taken = false;
  // The page's own client takes the capability once, while it boots; every later take finds
  // nothing, so no frame created afterwards can reach it through parent or top.
  defineProperty(window, "__QV_SHELL__", {
    configurable: false,
    enumerable: false,
    get: function () {
      if (taken) return undefined;
      taken = true;
      return api;
    },
  });

  if (testKey !== null) {
    // Test builds only: the end-to-end driver, which knows the key, gets its own client end.
    var driver = freeze({
      label: label,
      timersOnPace: timersOnPace,
      call: call,
      listen: listen,
      unlisten: unlisten,
      sendRaw: function (text) { return send(StringCtor(text)); },
      pageClientTookBridge: function () { return taken; },
    });
    defineProperty(window, "__QV_TEST_BRIDGE__", {
      value: function (key) {
        if (key !== testKey) throw new Error("wrong test bridge key");
        return driver;
      },
    });
  }
})();)JS";

}  // namespace qv::shell::gtk
