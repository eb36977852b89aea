// The browser transport's JavaScript side (net/web_transport.h), linked into
// the program as an emscripten library (--js-library).
//
// Each link lives on the module object (Module.webLinks[handle]): its relay
// socket, its RTCPeerConnection and data channel, the queue of datagrams
// received, its state and, once closed, the name of why (webLinkReasons).
// The state numbers are WebLinkState's (webLinkStates); reasons travel to
// the program as their names.

mergeInto(LibraryManager.library, {
  // WebLinkState's numbers.
  $webLinkStates: { WAITING: 0, CONNECTING: 1, OPEN: 2, CLOSED: 3 },

  // Why a link closed, by name (see WebTransport::closeReason):
  //   relayUnreachable  the relay's socket never opened, or its welcome did
  //                     not come within the relay's answer time
  //   relayClosed       the relay's socket closed before the channel opened
  //   roomRefused       the relay refused the room (the refusal's name: refusal)
  //   roomIdle          the relay closed the room, idle too long
  //   peerLeftEarly     the other page left before the channel opened
  //   iceFailed         the two pages found no way to each other (or the
  //                     channel did not open within the connect time)
  //   channelClosed     the channel closed after it had opened
  //   closed            the program closed it
  $webLinkReasons: ["relayUnreachable", "relayClosed", "roomRefused", "roomIdle", "peerLeftEarly", "iceFailed",
                    "channelClosed", "closed"],

  // The relay's refusal's name from its socket's close event (a code of
  // 4000 to 4999, the name as the reason), else "".
  $relayRefusalName: function (event) {
    return event.code >= 4000 && event.code <= 4999 && /^[A-Za-z]{1,32}$/.test(event.reason) ? event.reason : "";
  },

  // The program's sleep ends when a datagram arrives or the link opens or
  // closes, where the program sleeps in a way that the page may end
  // (Module.wakeSleep, gfx/web_backend.js); elsewhere it takes them after
  // its sleep.
  $webLinkWake: function () {
    if (typeof Module.wakeSleep === "function") Module.wakeSleep();
  },

  web_link_open__deps: ["$webLinkStates", "$webLinkReasons", "$webLinkPeer", "$webLinkWatchPair", "$webLinkWake",
                        "$relayRefusalName"],
  web_link_open: function (relayUrl, room, host, iceServers, maxQueued, relayAnswerMs, connectMs) {
    var S = webLinkStates;
    Module.webLinks = Module.webLinks || [];
    var link = {
      state: S.WAITING, reason: "", refusal: "", queue: [], socket: null, peer: null, channel: null,
      welcomed: false, timer: null, maxQueued: maxQueued, host: !!host,
      iceServers: UTF8ToString(iceServers), watchCode: null, watchersArrived: 0,
    };
    // The host's watch code: 64 random bits, as the page makes room codes,
    // and never the room's.
    if (link.host) {
      do {
        var bytes = new Uint8Array(8);
        crypto.getRandomValues(bytes);
        link.watchCode = btoa(String.fromCharCode.apply(null, bytes)).replace(/\+/g, "-").replace(/\//g, "_")
          .replace(/=+$/, "");
      } while (link.watchCode === UTF8ToString(room));
    }
    var handle = Module.webLinks.length;
    Module.webLinks.push(link);

    link.close = function (reason) {
      if (link.state === S.CLOSED) return;
      link.state = S.CLOSED;
      link.reason = reason;
      clearTimeout(link.timer);
      clearTimeout(link.pairTimer);
      clearInterval(link.watchTimer);
      // The host's socket outlives a channel that closed under the match:
      // the watchers are still to hear its end (web_link_watch_send).
      if (link.socket && !(link.watchOpened && reason === "channelClosed")) link.socket.close();
      if (link.channel) link.channel.close();
      if (link.peer) link.peer.close();
      webLinkWake();
    };
    link.signal = function (message) {
      if (link.socket && link.socket.readyState === 1) link.socket.send(JSON.stringify(message));
    };
    // The wait for the next step has a limit: the relay's welcome, then the channel.
    link.limit = function (ms, reason) {
      clearTimeout(link.timer);
      link.timer = setTimeout(function () { link.close(reason); }, ms);
    };
    link.connect = function () {
      if (link.peer || link.state === S.CLOSED) return;
      link.state = S.CONNECTING;
      link.limit(connectMs, "iceFailed");
      webLinkPeer(link);
    };

    var relay = UTF8ToString(relayUrl);
    var url = relay + "?room=" + encodeURIComponent(UTF8ToString(room)) + "&as=" + (host ? "host" : "guest");
    link.limit(relayAnswerMs, "relayUnreachable");
    try {
      link.socket = new WebSocket(url);
    } catch (e) {
      console.warn("korvastrum: the relay's address " + relay + " is not valid: " + e.message);
      link.close("relayUnreachable");
      return handle;
    }
    link.socket.onmessage = function (event) {
      if (link.state === S.CLOSED) return;
      var message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message === null || typeof message !== "object") return;
      // Once open, the relay only says that a watcher arrived.
      if (link.state === S.OPEN) {
        if (link.host && message.relay === "watcher") link.watchersArrived++;
        return;
      }
      if (message.relay === "welcome") {
        link.welcomed = true;
        // The relay's own STUN and TURN, beside those of config.json.
        if (Array.isArray(message.iceServers)) link.relayIceServers = message.iceServers;
        clearTimeout(link.timer);
        if (message.others > 0) link.connect();
      } else if (message.relay === "arrived") {
        link.connect();
      } else if (message.relay === "left") {
        link.close("peerLeftEarly");
      } else if (message.leaving === "iceFailed") {
        // The other page gave up on reaching this one.
        link.close("iceFailed");
      } else if (link.peer) {
        link.peer.take(message);
      }
    };
    link.socket.onclose = function (event) {
      if (link.state === S.OPEN || link.state === S.CLOSED) return;
      link.refusal = relayRefusalName(event);
      var named = link.refusal !== "";
      if (named && event.reason === "idle") link.close("roomIdle");
      else if (named) link.close("roomRefused");
      else link.close(link.welcomed ? "relayClosed" : "relayUnreachable");
    };
    return handle;
  },

  // The link's RTCPeerConnection once both pages are in the room: the host
  // makes the channel and offers, the guest answers; candidates that come
  // before the other's description wait for it. link.peer.take(message)
  // takes what the other page signals.
  $webLinkPeer__deps: ["$webLinkStates", "$webLinkWake", "$webLinkOpenWatch", "$webLinkHearWatch"],
  $webLinkPeer: function (link) {
    var S = webLinkStates;
    var servers = [];
    try { servers = JSON.parse(link.iceServers); } catch (e) { servers = []; }
    servers = (Array.isArray(servers) ? servers : []).concat((link.relayIceServers || []).filter(function (entry) {
      return entry !== null && typeof entry === "object" && typeof entry.urls === "string";
    }));
    var peer;
    try {
      peer = new RTCPeerConnection({ iceServers: servers });
    } catch (e) {
      console.warn("korvastrum: the ICE servers were refused: " + e.message);
      link.close("iceFailed");
      return;
    }
    link.peer = peer;
    var pending = [];
    var described = false;
    function fail() { link.close(link.state === S.OPEN ? "channelClosed" : "iceFailed"); }
    function useChannel(channel) {
      link.channel = channel;
      channel.binaryType = "arraybuffer";
      channel.onopen = function () {
        if (link.state === S.CLOSED) return;
        // The relay's socket stays open until the link closes, so that no
        // page that is late to see its channel open hears that the other
        // left the room; nothing more goes through it.
        clearTimeout(link.timer);
        link.state = S.OPEN;
        webLinkWatchPair(link);
        webLinkWake();
        if (link.host) webLinkOpenWatch(link);
      };
      channel.onmessage = function (event) {
        if (typeof event.data === "string") {
          webLinkHearWatch(link, event.data);
          return;
        }
        if (link.queue.length >= link.maxQueued) return;
        link.queue.push(new Uint8Array(event.data));
        webLinkWake();
      };
      channel.onclose = function () { link.close(link.state === S.OPEN ? "channelClosed" : "iceFailed"); };
    }
    function takeCandidate(candidate) { peer.addIceCandidate(candidate).catch(function () {}); }
    function describe(description) {
      return peer.setLocalDescription(description)
        .then(function () { link.signal({ description: peer.localDescription.toJSON() }); });
    }
    peer.onicecandidate = function (event) {
      if (event.candidate) link.signal({ candidate: event.candidate.toJSON() });
    };
    peer.onconnectionstatechange = function () {
      if (peer.connectionState === "failed") fail();
    };
    peer.take = function (message) {
      if (message.description) {
        peer.setRemoteDescription(message.description)
          .then(function () {
            described = true;
            pending.forEach(takeCandidate);
            pending = [];
            if (message.description.type === "offer") return peer.createAnswer().then(describe);
            return null;
          })
          .catch(fail);
      } else if (message.candidate && described) {
        takeCandidate(message.candidate);
      } else if (message.candidate) {
        pending.push(message.candidate);
      }
    };
    if (link.host) {
      useChannel(peer.createDataChannel("korvastrum", { ordered: false, maxRetransmits: 0 }));
      peer.createOffer().then(describe).catch(fail);
    } else {
      peer.ondatachannel = function (event) { useChannel(event.channel); };
    }
  },

  // How the open channel goes, read from the selected candidate pair a few
  // seconds in and again later (ICE may move to another pair): told to the
  // page as Module.onConnection({kind: "direct"|"relayed", local, remote}),
  // local and remote the candidates' types (host, srflx, prflx, relay),
  // "relayed" when either is a TURN server's, whenever it changes.
  $webLinkWatchPair__deps: ["$webLinkStates"],
  $webLinkWatchPair: function (link) {
    var waitsMs = [2000, 8000];  // the first read, the second after it; then every 30 s
    var told = "";
    function readLater() { link.pairTimer = setTimeout(read, waitsMs.length > 0 ? waitsMs.shift() : 30000); }
    function selectedPair(report) {
      var pair = null;
      report.forEach(function (stat) {
        if (stat.type === "transport" && stat.selectedCandidatePairId) pair = report.get(stat.selectedCandidatePairId);
      });
      if (!pair) {
        report.forEach(function (stat) {
          if (stat.type === "candidate-pair" && stat.nominated && stat.state === "succeeded") pair = stat;
        });
      }
      return pair;
    }
    function read() {
      if (link.state !== webLinkStates.OPEN) return;
      link.peer.getStats().then(function (report) {
        var pair = selectedPair(report);
        var local = pair && report.get(pair.localCandidateId);
        var remote = pair && report.get(pair.remoteCandidateId);
        if (!local || !remote || link.state !== webLinkStates.OPEN) return;
        var relayed = local.candidateType === "relay" || remote.candidateType === "relay";
        var info = { kind: relayed ? "relayed" : "direct", local: local.candidateType, remote: remote.candidateType };
        if (JSON.stringify(info) !== told && typeof Module.onConnection === "function") Module.onConnection(info);
        told = JSON.stringify(info);
      }).catch(function () {});
      readLater();
    }
    readLater();
  },

  // The host's watch, once the channel is open: the code to the relay, and
  // to the guest over the channel, as text, which is not the session's; the
  // channel may lose it, so it is said again every WATCH_REPEAT_MS while
  // the link is open (a few bytes).
  $webLinkOpenWatch: function (link) {
    var WATCH_REPEAT_MS = 2000;
    link.signal({ watch: "open", code: link.watchCode });
    link.watchOpened = true;
    function tell() {
      if (link.channel && link.channel.readyState === "open") link.channel.send(JSON.stringify({ watch: link.watchCode }));
    }
    tell();
    link.watchTimer = setInterval(tell, WATCH_REPEAT_MS);
    if (typeof Module.onWatchCode === "function") Module.onWatchCode(link.watchCode);
  },

  // A text message on the guest's channel: the host's watch code, told to
  // the page once; anything else is let go.
  $webLinkHearWatch: function (link, text) {
    if (link.host || link.watchCode !== null || text.length > 100) return;
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (message === null || typeof message !== "object" || typeof message.watch !== "string" ||
        !/^[A-Za-z0-9_-]{8,64}$/.test(message.watch)) return;
    link.watchCode = message.watch;
    if (typeof Module.onWatchCode === "function") Module.onWatchCode(link.watchCode);
  },

  // The host's record for the watchers, as hex in the relay's message; once
  // the end is sent the socket has served its last.
  web_link_watch_send: function (handle, kind, data, size) {
    var link = Module.webLinks[handle];
    if (!link || !link.watchOpened || !link.socket || link.socket.readyState !== 1) return;
    var hex = "";
    for (var i = 0; i < size; i++) hex += (HEAPU8[data + i] < 16 ? "0" : "") + HEAPU8[data + i].toString(16);
    var name = UTF8ToString(kind);
    link.socket.send(JSON.stringify({ watch: name, data: hex }));
    if (name === "end") link.socket.close();
  },

  web_link_watchers_arrived: function (handle) {
    var link = Module.webLinks[handle];
    if (!link) return 0;
    var arrived = link.watchersArrived;
    link.watchersArrived = 0;
    return arrived;
  },

  web_link_close: function (handle) {
    var link = Module.webLinks[handle];
    if (!link) return;
    link.close("closed");
    Module.webLinks[handle] = null;
  },

  // Tells the other page, through the relay, that this one gives up on
  // reaching it for `reason` (a name of webLinkReasons), then closes the
  // link with that reason.
  web_link_give_up__deps: ["$webLinkReasons"],
  web_link_give_up: function (handle, reason) {
    var link = Module.webLinks[handle];
    var name = UTF8ToString(reason);
    if (!link || webLinkReasons.indexOf(name) < 0) return;
    link.signal({ leaving: name });
    link.close(name);
  },

  web_link_state__deps: ["$webLinkStates"],
  web_link_state: function (handle) {
    var link = Module.webLinks[handle];
    return link ? link.state : webLinkStates.CLOSED;
  },

  // Copies the name of why the link closed ("" while it is not closed), or
  // with `refusal` set the relay's refusal's name ("" when it refused
  // nothing), to `out`: at most `capacity` bytes with the terminating zero.
  web_link_reason: function (handle, refusal, out, capacity) {
    var link = Module.webLinks[handle];
    stringToUTF8(!link ? "closed" : refusal ? link.refusal : link.reason, out, capacity);
  },

  // 1 when the channel took the datagram, 0 when it was dropped: no channel
  // open, or too much waiting in it already.
  web_link_send__deps: ["$webLinkStates"],
  web_link_send: function (handle, data, size) {
    var link = Module.webLinks[handle];
    if (!link || link.state !== webLinkStates.OPEN || link.channel.readyState !== "open") return 0;
    if (link.channel.bufferedAmount > 65536) return 0;
    try {
      link.channel.send(HEAPU8.slice(data, data + size));
    } catch (e) {
      return 0;
    }
    return 1;
  },

  // Takes the oldest datagram queued: copies at most `capacity` bytes of it
  // to `buffer` and returns its whole length; -1 when none waits.
  web_link_receive: function (handle, buffer, capacity) {
    var link = Module.webLinks[handle];
    if (!link || link.queue.length === 0) return -1;
    var bytes = link.queue.shift();
    HEAPU8.set(bytes.subarray(0, Math.min(bytes.length, capacity)), buffer);
    return bytes.length;
  },
});
