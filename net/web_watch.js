// The watcher's link's JavaScript side (net/web_watch.h), linked into the
// program as an emscripten library (--js-library).
//
// Each link lives on the module object (Module.webWatches[handle]): its
// relay socket, the records received with the time each came, its state
// and, once closed, the name of why. The state numbers are WebWatchState's
// (webWatchStates).

mergeInto(LibraryManager.library, {
  $webWatchStates: { WAITING: 0, OPEN: 1, CLOSED: 2 },
  $webWatchKinds: ["snapshot", "inputs", "end"],

  // The program's sleep ends when a record becomes due or the link closes
  // (webLinkWake, net/web_transport.js).
  web_watch_open__deps: ["$webWatchStates", "$webWatchKinds", "$relayRefusalName", "$webLinkWake"],
  web_watch_open: function (relayUrl, code, delayMs, maxQueued, maxRecordBytes, relayAnswerMs) {
    var S = webWatchStates;
    Module.webWatches = Module.webWatches || [];
    var link = { state: S.WAITING, reason: "", refusal: "", held: [], socket: null, delayMs: delayMs, timer: null };
    var handle = Module.webWatches.length;
    Module.webWatches.push(link);

    link.close = function (reason) {
      if (link.state === S.CLOSED) return;
      link.state = S.CLOSED;
      link.reason = reason;
      clearTimeout(link.timer);
      if (link.socket) link.socket.close();
      webLinkWake();
    };
    // A record as the relay sends it, or null: a known kind, even hex.
    function recordOf(message) {
      if (webWatchKinds.indexOf(message.watch) < 0 || typeof message.data !== "string" ||
          message.data.length > 2 * maxRecordBytes || !/^(?:[0-9a-f]{2})*$/.test(message.data)) return null;
      var bytes = new Uint8Array(message.data.length / 2);
      for (var i = 0; i < bytes.length; i++) bytes[i] = parseInt(message.data.substr(2 * i, 2), 16);
      return { kind: message.watch, bytes: bytes, at: performance.now() };
    }

    var relay = UTF8ToString(relayUrl);
    link.timer = setTimeout(function () { link.close("relayUnreachable"); }, relayAnswerMs);
    try {
      link.socket = new WebSocket(relay + "?watch=" + encodeURIComponent(UTF8ToString(code)));
    } catch (e) {
      console.warn("korvastrum: the relay's address " + relay + " is not valid: " + e.message);
      link.close("relayUnreachable");
      return handle;
    }
    link.socket.onmessage = function (event) {
      if (link.state === S.CLOSED) return;
      var message = null;
      try { message = typeof event.data === "string" ? JSON.parse(event.data) : null; } catch (e) { message = null; }
      if (message === null || typeof message !== "object") return link.close("badMessage");
      if (link.state === S.WAITING && message.relay === "welcome" && message.watching === true) {
        clearTimeout(link.timer);
        link.state = S.OPEN;
        return;
      }
      var record = link.state === S.OPEN ? recordOf(message) : null;
      if (record === null) return link.close("badMessage");
      if (link.held.length >= maxQueued) return link.close("tooMuch");
      link.held.push(record);
      setTimeout(webLinkWake, link.delayMs);
    };
    link.socket.onclose = function (event) {
      if (link.state === S.CLOSED) return;
      link.refusal = relayRefusalName(event);  // net/web_transport.js
      var named = link.refusal !== "";
      var ended = link.held.some(function (record) { return record.kind === "end"; });
      link.close(ended ? "ended" : named ? "watchRefused" : link.state === S.OPEN ? "relayClosed" : "relayUnreachable");
    };
    return handle;
  },

  web_watch_close: function (handle) {
    var link = Module.webWatches[handle];
    if (!link) return;
    link.close("closed");
    Module.webWatches[handle] = null;
  },

  web_watch_state__deps: ["$webWatchStates"],
  web_watch_state: function (handle) {
    var link = Module.webWatches[handle];
    return link ? link.state : webWatchStates.CLOSED;
  },

  web_watch_held: function (handle) {
    var link = Module.webWatches[handle];
    return link ? link.held.length : 0;
  },

  // As web_link_reason (net/web_transport.js).
  web_watch_reason: function (handle, refusal, out, capacity) {
    var link = Module.webWatches[handle];
    stringToUTF8(!link ? "closed" : refusal ? link.refusal : link.reason, out, capacity);
  },

  // Takes the oldest record whose delay is over: its kind's name to `kind`,
  // at most `capacity` of its bytes to `buffer`; returns its whole length,
  // -1 when none is due.
  web_watch_receive: function (handle, kind, kindCapacity, buffer, capacity) {
    var link = Module.webWatches[handle];
    if (!link || link.held.length === 0 || performance.now() < link.held[0].at + link.delayMs) return -1;
    var record = link.held.shift();
    stringToUTF8(record.kind, kind, kindCapacity);
    HEAPU8.set(record.bytes.subarray(0, Math.min(record.bytes.length, capacity)), buffer);
    return record.bytes.length;
  },
});
