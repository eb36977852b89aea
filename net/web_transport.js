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

  web_link_open__deps: ["$webLinkStates", "$webLinkReasons", "$webLinkPair", "$webLinkAgain", "$webLinkWatchPair", "$webLinkWake",
                        "$relayRefusalName"],
  web_link_open: function (relayUrl, room, host, iceServers, maxQueued, relayAnswerMs, connectMs, seat) {
    var S = webLinkStates;
    Module.webLinks = Module.webLinks || [];
    var link = {
      state: S.WAITING, reason: "", refusal: "", queue: [], socket: null,
      welcomed: false, timer: null, maxQueued: maxQueued, host: !!host, connectMs: connectMs,
      iceServers: UTF8ToString(iceServers),
      // Pairings (webLinkPair) by this side's number for them; `current` is
      // the peer's (THE_PEER), the others are newcomers until taken.
      pairings: {}, nextId: 1, current: 0, pairing: null, sender: 0, seatOpen: false,
      // The match runs: a channel that closes is found again (webLinkAgain).
      resumable: false, otherLeft: false,
      watchCode: null, watchersArrived: 0,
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
      Object.keys(link.pairings).forEach(function (id) { link.pairings[id].drop(); });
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
    // Both pages are in the room: the host offers.
    link.connect = function () {
      if (link.state === S.CLOSED) return;
      if (link.state === S.WAITING) {
        link.state = S.CONNECTING;
        link.limit(connectMs, "iceFailed");
      }
      if (link.host) webLinkPair(link, null);
    };

    var relay = UTF8ToString(relayUrl);
    var seatToken = UTF8ToString(seat);
    var url = relay + "?room=" + encodeURIComponent(UTF8ToString(room)) + "&as=" + (host ? "host" : "guest") +
      (seatToken ? "&seat=" + encodeURIComponent(seatToken) : "");
    link.resumable = seatToken !== "";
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
      // Once open, the relay says that a watcher arrived, and brings what
      // finds a lost channel again.
      if (link.state === S.OPEN) {
        if (link.host && message.relay === "watcher") link.watchersArrived++;
        else webLinkAgain(link, message);
      } else if (message.relay === "welcome") {
        link.welcomed = true;
        // The relay's own STUN and TURN, beside those of config.json.
        if (Array.isArray(message.iceServers)) link.relayIceServers = message.iceServers;
        // The token that takes this page's seat again after a reload.
        if (typeof message.seat === "string" && typeof Module.onRelaySeat === "function") Module.onRelaySeat(message.seat);
        clearTimeout(link.timer);
        if (message.others > 0) link.connect();
      } else if (message.relay === "arrived") {
        link.connect();
      } else if (message.relay === "left") {
        if (!link.resumable) link.close("peerLeftEarly");
        link.otherLeft = true;
      } else if (message.leaving === "iceFailed") {
        // The other page gave up on reaching this one.
        link.close("iceFailed");
      } else {
        webLinkAgain(link, message);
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

  // What the relay brings once a channel has opened, and the signalling of
  // every pairing: the other page came back ("arrived": the host offers
  // afresh) or left (its next channel is a newcomer here), the guest asks
  // for a fresh pairing ({again}: the host offers unless one is under way),
  // and the offers, answers and candidates of pairing `pair` (or of the
  // newest, without one).
  $webLinkAgain__deps: ["$webLinkPair"],
  $webLinkAgain: function (link, message) {
    if (message.relay === "arrived") {
      if (link.host) webLinkPair(link, null);
    } else if (message.relay === "left") {
      link.otherLeft = true;
    } else if (message.again === true) {
      if (link.host && !(link.pairing && link.pairing.underWay())) webLinkPair(link, null);
    } else if (message.description && message.description.type === "offer" && !link.host) {
      webLinkPair(link, typeof message.pair === "string" ? message.pair : null).take(message);
    } else if (link.pairing && (message.pair === undefined || message.pair === link.pairing.name)) {
      // A message without a pairing's name (the desktop game's) is for the newest.
      link.pairing.take(message);
    }
  },

  // One RTCPeerConnection and its data channel: the host makes the channel
  // and offers (under a new pairing's random name), the guest answers an
  // offer under its name; candidates that come before the other's
  // description wait for it. Its channel, once open, is the peer's when it
  // is the link's first, or the guest's own fresh one while the other page
  // never left the relay (the guest's old one goes); else it is a newcomer
  // (the other page came back) until the program takes it. Once the match
  // runs, a pairing that fails or does not open within the connect time
  // goes; before, either ends the link.
  $webLinkPair__deps: ["$webLinkStates", "$webLinkWatchPair", "$webLinkWake", "$webLinkOpenWatch",
                      "$webLinkHearWatch"],
  $webLinkPair: function (link, name) {
    var S = webLinkStates;
    var servers = [];
    try { servers = JSON.parse(link.iceServers); } catch (e) { servers = []; }
    servers = (Array.isArray(servers) ? servers : []).concat((link.relayIceServers || []).filter(function (entry) {
      return entry !== null && typeof entry === "object" && typeof entry.urls === "string";
    }));
    var pairing = { id: link.nextId++, name: name || Math.random().toString(36).slice(2), channel: null,
                    peer: null, open: false, since: performance.now() };
    if (link.pairing && !link.pairing.open) link.pairing.drop();
    link.pairing = pairing;
    link.pairings[pairing.id] = pairing;
    pairing.drop = function () {
      clearTimeout(pairing.timer);
      delete link.pairings[pairing.id];
      if (link.pairing === pairing) link.pairing = null;
      if (pairing.channel) pairing.channel.close();
      if (pairing.peer) pairing.peer.close();
    };
    pairing.underWay = function () { return !pairing.open && performance.now() - pairing.since < link.connectMs; };
    pairing.take = function () {};
    var peer;
    try {
      peer = new RTCPeerConnection({ iceServers: servers });
    } catch (e) {
      console.warn("korvastrum: the ICE servers were refused: " + e.message);
      link.close("iceFailed");
      return pairing;
    }
    pairing.peer = peer;
    if (link.resumable) pairing.timer = setTimeout(function () { if (!pairing.open) pairing.drop(); }, link.connectMs);
    var pending = [];
    var described = false;
    function fail() {
      if (link.resumable) pairing.drop();
      else link.close(link.state === S.OPEN ? "channelClosed" : "iceFailed");
    }
    function opened() {
      pairing.open = true;
      clearTimeout(pairing.timer);
      var first = link.current === 0;
      if (first || (!link.host && !link.otherLeft)) {
        var old = link.pairings[link.current];
        link.current = pairing.id;
        if (old && old !== pairing) old.drop();
      }
      if (first) {
        clearTimeout(link.timer);
        link.state = S.OPEN;
        webLinkWatchPair(link);
        if (link.host) webLinkOpenWatch(link);
      }
      webLinkWake();
    }
    function useChannel(channel) {
      pairing.channel = channel;
      channel.binaryType = "arraybuffer";
      channel.onopen = function () {
        // The relay's socket stays open until the link closes, so that no
        // page that is late to see its channel open hears that the other
        // left the room, and so that a channel lost in the match is found again.
        if (link.state !== S.CLOSED) opened();
      };
      channel.onmessage = function (event) {
        if (typeof event.data === "string") {
          webLinkHearWatch(link, event.data);
          return;
        }
        if (link.queue.length >= link.maxQueued) return;
        var from = pairing.id === link.current ? 0 : pairing.id;
        if (from !== 0 && !link.seatOpen) return;  // a newcomer while the seat is closed
        link.queue.push({ from: pairing.id, bytes: new Uint8Array(event.data) });
        webLinkWake();
      };
      channel.onclose = function () {
        if (link.pairings[pairing.id] === pairing) fail();
      };
    }
    function takeCandidate(candidate) { peer.addIceCandidate(candidate).catch(function () {}); }
    function describe(description) {
      return peer.setLocalDescription(description)
        .then(function () { link.signal({ pair: pairing.name, description: peer.localDescription.toJSON() }); });
    }
    peer.onicecandidate = function (event) {
      if (event.candidate) link.signal({ pair: pairing.name, candidate: event.candidate.toJSON() });
    };
    peer.onconnectionstatechange = function () {
      if (peer.connectionState === "failed" && link.pairings[pairing.id] === pairing) fail();
    };
    pairing.take = function (message) {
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
    return pairing;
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
      var current = link.pairings[link.current];
      if (!current) {
        readLater();
        return;
      }
      current.peer.getStats().then(function (report) {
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
      var current = link.pairings[link.current];
      if (current && current.channel && current.channel.readyState === "open") {
        current.channel.send(JSON.stringify({ watch: link.watchCode }));
      }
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
    if (name === "end") link.socket.close(4100, "matchOver");  // the match is over (web_link_seat's 6)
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
  // open, or too much waiting in it already. `to`: 0 the peer, else a
  // newcomer's number.
  web_link_send__deps: ["$webLinkStates"],
  web_link_send: function (handle, to, data, size) {
    var link = Module.webLinks[handle];
    if (!link || link.state !== webLinkStates.OPEN) return 0;
    var pairing = link.pairings[to === 0 ? link.current : to];
    var channel = pairing && pairing.channel;
    if (!channel || channel.readyState !== "open" || channel.bufferedAmount > 65536) return 0;
    try {
      channel.send(HEAPU8.slice(data, data + size));
    } catch (e) {
      return 0;
    }
    return 1;
  },

  // Takes the oldest datagram queued: copies at most `capacity` bytes of it
  // to `buffer` and returns its whole length; -1 when none waits. Who sent
  // it: web_link_sender (0 the peer, else a newcomer's number).
  web_link_receive: function (handle, buffer, capacity) {
    var link = Module.webLinks[handle];
    if (!link || link.queue.length === 0) return -1;
    var datagram = link.queue.shift();
    // A newcomer taken meanwhile is the peer now.
    link.sender = datagram.from === link.current ? 0 : datagram.from;
    HEAPU8.set(datagram.bytes.subarray(0, Math.min(datagram.bytes.length, capacity)), buffer);
    return datagram.bytes.length;
  },

  web_link_sender: function (handle) {
    var link = Module.webLinks[handle];
    return link ? link.sender : 0;
  },

  // Coming back (net/transport.h), `what` as WebTransport's SeatCall: the
  // seat closed (0) or opened (1), newcomer `who` taken (2: the peer's old
  // pairing goes) or turned away (3), the guest's fresh pairing asked for
  // (4), the match running (5: a lost channel is found again from now on)
  // or over (6: the relay hears it; web/relay.js's MATCH_OVER).
  web_link_seat: function (handle, what, who) {
    var link = Module.webLinks[handle];
    if (!link || link.state === webLinkStates.CLOSED) return;
    if (what === 0 || what === 1) {
      link.seatOpen = what === 1;
    } else if (what === 2 && link.pairings[who]) {
      var old = link.pairings[link.current];
      link.current = who;
      link.otherLeft = false;
      if (old && old.id !== who) old.drop();
    } else if (what === 3 && link.pairings[who] && who !== link.current) {
      link.pairings[who].drop();
    } else if (what === 4 && !link.host && !(link.pairing && link.pairing.underWay())) {
      link.signal({ again: true });
    } else if (what === 5) {
      link.resumable = true;
    } else if (what === 6) {
      // The match is over: the relay forgets its room once both pages said so.
      link.resumable = false;
      if (link.socket && link.socket.readyState <= 1) link.socket.close(4100, "matchOver");
    }
  },
});
