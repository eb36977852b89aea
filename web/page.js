// The page around the game: starts it on the canvas, offers a fresh game
// once ESC has ended one, switches the browser's full screen (Alt+Enter or
// the button), and fits the picture to the window. The page speaks English;
// the game's own screens on the canvas stay in the game's language.
//
// Who the player plays against comes from the link: ?computer=green|blue
// (blue when no colour is given or it is not one of these) with
// &level=easy|normal|hard (normal) and &seed=N; without `computer`, a
// friend at the same keyboard. The choice beside the canvas opens the same
// page with the link for what is chosen. Against the computer and online
// the legend shows the one tank the player drives, with either key set and
// the pads.
//
// The sound button beside "full screen" turns the game's sound off and on,
// as M does in the game; the choice is kept for the session (sessionStorage)
// and handed to every game started (Module.soundMuted).
//
// Online: "Play online" makes a room with a random code (64 bits from
// crypto.getRandomValues) and reloads as its host (?host=CODE); the host
// shows the link for the friend, the page's own address with #room=CODE,
// until the friend has joined, and opening that link joins the room as the
// guest. The host plays green, the guest blue. A link whose code is not a
// room code (#room=, too short or long, other characters) says so and
// starts nothing. The relay and the ICE servers come from config.json
// beside this page (the relay: this page's origin unless it names one);
// what is wrong in it is said once on the console and left out. The
// program tells the page its state (waiting, connecting, playing, ended)
// and, at the end, the end's name (web/main.cpp); the page says what
// happened and what to do from that name. ESC leaves; then both pages
// offer to play again at one keyboard.
//
// Watching: while a match runs online both players' pages show a watch link,
// this page's address with #watch=CODE (the host's program makes the code
// and tells the guest's; it is not the room's). Opening it shows the match
// live, from the newest confirmed state on, steered by no key; with
// &delay=S (seconds, 0 to 600) S seconds late. The state is "watching"
// until the match ends; then the page says how it ended, with the end's
// name as the players' host names it, and offers to play.
"use strict";

(function () {
  const canvas = document.getElementById("screen");
  const stage = document.getElementById("stage");
  const playAgain = document.getElementById("play-again");
  const fullScreen = document.getElementById("full-screen");
  const soundButton = document.getElementById("sound");
  const problem = document.getElementById("problem");
  const against = document.getElementById("against");
  const sides = document.getElementById("sides");
  const playOnline = document.getElementById("play-online");
  const room = document.getElementById("room");
  const roomLink = document.getElementById("room-link");
  const copyLink = document.getElementById("copy-link");
  const watchBox = document.getElementById("watch");
  const watchLink = document.getElementById("watch-link");
  const copyWatchLink = document.getElementById("copy-watch-link");
  const status = document.getElementById("online-status");

  const LEVELS = ["easy", "normal", "hard"];
  const ROOM_CODE = globalThis.korvastrumRoomCode.ROOM_CODE;  // web/room_code.js
  const SITE_CONFIG = globalThis.korvastrumSiteConfig;  // web/site_config.js
  const query = new URLSearchParams(window.location.search);
  const hash = new URLSearchParams(window.location.hash.slice(1));
  const pageAddress = window.location.origin + window.location.pathname;

  // The game's options from the link against the computer, else null.
  function opponentFromLink() {
    if (!query.has("computer")) return null;
    const tank = query.get("computer") === "green" ? "green" : "blue";
    const level = LEVELS.includes(query.get("level")) ? query.get("level") : "normal";
    const seed = /^[0-9]{1,20}$/.test(query.get("seed") || "") ? query.get("seed") : null;
    return { tank: tank, level: level, seed: seed };
  }

  // {role: "host"|"guest", room} for an online link, {invalid: true} for a
  // room link whose code is no room code, else null.
  function onlineFromLink() {
    const code = query.has("host") ? query.get("host") : hash.has("room") ? hash.get("room") : null;
    if (code === null) return null;
    if (!ROOM_CODE.test(code)) return { invalid: true };
    return { role: query.has("host") ? "host" : "guest", room: code };
  }

  // {code, delayMs} for a watch link, {invalid: true} for one whose code
  // is no code or whose delay is no number of seconds from 0 to 600, else null.
  function watchFromLink() {
    if (!hash.has("watch")) return null;
    const code = hash.get("watch");
    const delay = hash.has("delay") ? hash.get("delay") : "0";
    if (!ROOM_CODE.test(code) || !/^[0-9]{1,3}(\.[0-9]{1,3})?$/.test(delay) || Number(delay) > 600) {
      return { invalid: true };
    }
    return { code: code, delayMs: Math.round(Number(delay) * 1000) };
  }

  const watching = query.has("host") ? null : watchFromLink();
  const online = watching || onlineFromLink();
  const opponent = online ? null : opponentFromLink();
  const gameArguments = [];
  if (opponent) {
    gameArguments.push("--computer", opponent.tank, "--level", opponent.level);
    if (opponent.seed) gameArguments.push("--seed", opponent.seed);
    against.value = opponent.level;
    sides.textContent = "The computer drives the " + opponent.tank + " tank.";
    sides.className = opponent.tank;
    sides.hidden = false;
  }

  against.addEventListener("change", function () {
    const chosen = new URLSearchParams();
    if (against.value !== "friend") {
      chosen.set("computer", opponent ? opponent.tank : "blue");
      chosen.set("level", against.value);
    }
    const search = chosen.toString();
    window.location.assign(pageAddress + (search ? "?" + search : ""));
  });

  // What tests read of the running game: the frames it has presented;
  // online also the tick shown, every presented frame as [tick shown, ticks
  // confirmed then, the picture's digest], every frame of the confirmed
  // ticks as the replay tool's trace line, the time from the page's start
  // to the first frame of play, the state with the end's name (reason, and
  // the relay's refusal's) once ended, and the match's end (with its
  // recording), how the pages are connected ({kind: "direct"|"relayed",
  // local, remote: the selected candidate pair's types}); the picture's scale.
  let game = null;
  const openedAt = performance.now();
  window.korvastrum = {
    presentedFrames: function () { return game ? game.presentedFrames || 0 : 0; },
    tick: function () { return game && game.onlineTick !== undefined ? game.onlineTick : -1; },
    frames: [],
    trace: [],
    firstPlayFrameMs: null,
    state: null,
    reason: null,
    refusal: null,
    end: null,
    connection: null,
    pictureScale: null,
  };
  const MAX_FRAMES_KEPT = 200000;

  // ---- The picture ---------------------------------------------------------

  // As large as the stage allows, its aspect kept; below 1x smoothly scaled
  // (nearest-neighbour drops whole rows of the game's letters there).
  function fitPicture() {
    const scale = Math.min(stage.clientWidth / canvas.width, stage.clientHeight / canvas.height);
    if (!(scale > 0)) return;
    canvas.style.width = Math.floor(canvas.width * scale) + "px";
    canvas.style.height = Math.floor(canvas.height * scale) + "px";
    canvas.classList.toggle("smooth", scale * window.devicePixelRatio < 1);
    window.korvastrum.pictureScale = scale;
  }
  new ResizeObserver(fitPicture).observe(stage);
  fitPicture();

  // ---- The legend ----------------------------------------------------------

  // One tank's column of keys: either key set or a pad steers it.
  function oneTankLegend(tank) {
    const table = document.getElementById("legend");
    const rows = [
      [["your tank (" + tank + ")", tank], "turn left", "turn right", "faster", "slower", "fire"],
      ["keys", "\u2190 or D", "\u2192 or G", "\u2191 or R", "\u2193 or F", "Ctrl or A"],
      ["pad", "left", "right", "up, RT", "down, LT", "A, RB"],
    ];
    table.textContent = "";
    rows.forEach(function (cells, index) {
      const row = table.insertRow();
      cells.forEach(function (cell, column) {
        const element = document.createElement(index === 0 || column === 0 ? "th" : "td");
        if (Array.isArray(cell)) {
          element.textContent = cell[0];
          element.className = cell[1];
        } else {
          element.textContent = cell;
        }
        row.appendChild(element);
      });
    });
  }
  if (opponent) oneTankLegend(opponent.tank === "green" ? "blue" : "green");

  // ---- Online: the room link, the states and the ends ----------------------

  function roomCode() {
    const bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    return btoa(String.fromCharCode.apply(null, bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  playOnline.addEventListener("click", function () {
    window.location.assign(pageAddress + "?host=" + roomCode());
  });
  // The clipboard is there only in a secure context (https, or this
  // machine's own address): elsewhere the button goes and the link is
  // selected by hand.
  const canCopy = window.isSecureContext && navigator.clipboard !== undefined;
  function copies(button, link) {
    button.hidden = !canCopy;
    let copiedTimer = null;
    button.addEventListener("click", function () {
      button.blur();
      navigator.clipboard.writeText(link.textContent).then(
        function () { button.textContent = "Copied"; },
        function () { button.textContent = "Not copied: select the link"; });
      clearTimeout(copiedTimer);
      copiedTimer = setTimeout(function () { button.textContent = "Copy"; }, 2000);
    });
  }
  copies(copyLink, roomLink);
  copies(copyWatchLink, watchLink);
  // A plain click on the watch link selects it, as on the room link; it
  // opens with the browser's own ways (a middle click, a new tab).
  watchLink.addEventListener("click", function (event) {
    if (event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey) event.preventDefault();
  });
  function showKeys(shown) {
    document.getElementById("legend").hidden = !shown;
    document.querySelectorAll("#keys li").forEach(function (item) {
      if (!item.querySelector("#full-screen")) item.hidden = !shown;
    });
  }
  function showWatchLink(code) {
    if (!/^[A-Za-z0-9_-]{8,64}$/.test(code) || window.korvastrum.state === "ended") return;
    watchLink.textContent = watchLink.href = pageAddress + "#watch=" + code;
    watchBox.hidden = false;
  }

  const STATES = {
    waiting: { host: "Waiting for your friend to open the link.", guest: "Joining your friend's game." },
    connecting: "Connecting to your friend.",
    playing: "Playing online against your friend.",
    reconnecting: "The connection to your friend is gone: the match waits for it to come back (ESC leaves).",
    watching: "Watching the match: no key here steers it.",
  };
  const NEW_LINK = { host: "make a new link with Play online", guest: "ask your friend for a new link" };
  // What each end says, by its name; an entry of {host, guest} by role.
  const ENDS = {
    localLeft: "You left the match.",
    peerLeft: "Your friend left the match.",
    peerSilent: "The connection to your friend was lost: nothing more came from the other page.",
    noAnswer: "Your friend's game did not answer: " + NEW_LINK.guest + ".",
    desync: "The two games went out of step, so the match was stopped: play again with a new link.",
    versionMismatch: "Your friend's page runs another version of the game: both of you reload the page, " +
      "then play with a new link.",
    relayUnreachable: "The relay that brings the two pages together cannot be reached; it may be down: " +
      "try again later.",
    relayClosed: { host: "The relay that brings the two pages together went away: " + NEW_LINK.host + " once it is back.",
                   guest: "The relay that brings the two pages together went away: " + NEW_LINK.guest + " once it is back." },
    roomIdle: "No one opened the link for a long while, so the relay closed the room: " + NEW_LINK.host + ".",
    peerLeftEarly: { host: "Your friend's page left before the game started: " + NEW_LINK.host + " and send it again.",
                     guest: "Your friend's page left before the game started: " + NEW_LINK.guest + "." },
    iceFailed: "The two machines could not reach each other: a router on the way lets no direct path through. " +
      "A TURN server on the site would relay the game (its operator can start one); or try again from another network.",
    linkInvalid: "This link is not valid: check that it was copied whole, or ask your friend to send it again.",
  };
  // The relay's refusals (web/relay.js), for roomRefused.
  const REFUSALS = {
    roomSpent: { host: "This link's match has been played: " + NEW_LINK.host + ".",
                 guest: "This link has been played already: " + NEW_LINK.guest + "." },
    roomFull: "Two players are in this game already: " + NEW_LINK.guest + ".",
    noRoom: "No game is waiting at this link (your friend's page may have closed): " + NEW_LINK.guest + ".",
    roomExists: "This game is open in another tab or window already: play there, or " + NEW_LINK.host + ".",
    notYourSeat: "This tab's match is no longer at the relay: " + NEW_LINK.host + ".",
    seatTaken: "This match is open in another tab or window already: play there.",
  };
  const OTHER_REFUSAL = "The relay refused this page: " + NEW_LINK.host + ".";
  // A watcher's ends: the players' (their host's names) and the watch's own.
  const WATCH_ENDS = {
    localLeft: "The match has ended: the green player left it.",
    peerLeft: "The match has ended: the blue player left it.",
    peerSilent: "The match has ended: the connection between the two players was lost.",
    desync: "The match has ended: the two games went out of step, so it was stopped.",
    relayUnreachable: ENDS.relayUnreachable,
    relayClosed: "The relay went away during the match, so watching stopped.",
    linkInvalid: "This watch link is not valid: check that it was copied whole.",
  };
  const WATCH_REFUSALS = {
    noMatch: "No match is being played at this watch link (it may have ended).",
    watchersFull: "This match has as many watchers as it takes: try again later.",
    slowWatcher: "This page fell too far behind the match, so the relay stopped sending it.",
    hostGone: "The match's host went away before the match ended.",
  };
  const OTHER_WATCH_END = "What came from the relay was not the match, so watching stopped.";

  function forRole(text) {
    return typeof text === "string" ? text : text[online && online.role === "guest" ? "guest" : "host"];
  }
  function endText(reason, refusal) {
    if (watching && reason === "watchRefused") return WATCH_REFUSALS[refusal] || "The relay stopped this page's watching (" + refusal + ").";
    if (watching) return WATCH_ENDS[reason] || OTHER_WATCH_END;
    if (reason === "roomRefused") return forRole(REFUSALS[refusal] || OTHER_REFUSAL);
    return ENDS[reason] ? forRole(ENDS[reason]) : "The match ended (" + reason + ").";
  }

  // How the two pages reach each other, once the program's link has read it.
  const CONNECTIONS = { direct: "connected directly.", relayed: "connected through the TURN server." };

  function showState(state, reason, refusal) {
    window.korvastrum.state = state;
    window.korvastrum.reason = state === "ended" ? reason : null;
    window.korvastrum.refusal = state === "ended" && refusal ? refusal : null;
    status.hidden = false;
    status.className = state;
    const connection = window.korvastrum.connection;
    status.textContent = state === "ended" ? endText(reason, refusal)
      : state === "playing" && connection ? forRole(STATES.playing).replace(/\.$/, ", " + CONNECTIONS[connection.kind])
      : forRole(STATES[state]);
    // The link is for the friend to join: once he has, or the room is gone, it
    // goes; once the match has ended, a new one may be chosen or made.
    if (state !== "waiting") room.hidden = true;
    if (state === "ended") watchBox.hidden = true;
    // A watcher's keys steer nothing: the keys' legend goes while it watches.
    if (watching) showKeys(state !== "watching");
    if (state === "ended") document.getElementById("choice").hidden = playOnline.hidden = false;
  }

  // ---- config.json ---------------------------------------------------------

  // The site owner's settings (web/site_config.js checks them as web.sh
  // does), each mistake said once on the console and left out (the default
  // taken instead); an ICE server the browser itself refuses is left out too.
  function checkedConfig(config) {
    const warn = function (text) { console.warn("korvastrum: config.json: " + text); };
    const checked = SITE_CONFIG.checkConfig(config, window.location.origin.replace(/^http/, "ws") + SITE_CONFIG.RELAY_PATH);
    checked.problems.forEach(warn);
    checked.iceServers = checked.iceServers.filter(function (entry) {
      try {
        new RTCPeerConnection({ iceServers: [entry] }).close();
        return true;
      } catch (error) {
        warn("the ICE server " + JSON.stringify(entry) + " is left out: " + error.message);
        return false;
      }
    });
    return checked;
  }

  // config.json, read once: a missing file means the defaults.
  let configRead = null;
  function onlineConfig() {
    if (!configRead) {
      configRead = fetch("config.json", { cache: "no-store" })
        .then(function (response) {
          if (response.status === 404) return {};
          if (!response.ok) throw new Error("HTTP status " + response.status);
          return response.text().then(function (text) {
            const parsed = SITE_CONFIG.parseConfigText(text);
            if (parsed.problem) throw new Error(parsed.problem);
            return parsed.config;
          });
        })
        .catch(function (error) {
          console.warn("korvastrum: config.json cannot be read: " + error.message + "; the defaults are used");
          return {};
        })
        .then(checkedConfig);
    }
    return configRead;
  }

  // ---- The match kept in the tab -------------------------------------------

  // What a reload needs to come back into its match, in the tab's own store
  // (sessionStorage: no other tab or site reads it), removed once the match
  // ends: the room and role, the relay's seat token, the program's version,
  // the match's secret (never logged or shown) and both players' inputs in
  // hex, in pieces of KEPT_PIECE characters so that each frame writes only
  // the newest piece.
  const KEPT = "korvastrum.match";
  const KEPT_PIECE = 4096;
  let keptWarned = false;
  function keptStore(action) {
    try {
      return action(window.sessionStorage);
    } catch (error) {
      if (!keptWarned) console.warn("korvastrum: this tab cannot keep its match for a reload: " + error.message);
      keptWarned = true;
      return null;
    }
  }
  function forgetKeptMatch() {
    keptStore(function (store) {
      Object.keys(store).filter(function (key) { return key.startsWith(KEPT); })
        .forEach(function (key) { store.removeItem(key); });
    });
  }
  // The match kept for this room and role: [seat, version, secret, local, remote], or null.
  function keptMatch(room, role) {
    return keptStore(function (store) {
      const head = JSON.parse(store.getItem(KEPT) || "null");
      if (!head || head.room !== room || head.role !== role || !head.secret) return null;
      const pieces = function (kind) {
        let text = "";
        for (let i = 0; i < head[kind]; i++) text += store.getItem(KEPT + "." + kind + "." + i) || "";
        return text;
      };
      return [head.seat, head.version, head.secret, pieces("local"), pieces("remote")];
    });
  }
  // Keeps what the program hands over (onKeep: version and secret once, then
  // the inputs added); the first hand-over replaces what the tab held.
  function matchKeeper(room, role) {
    const kept = { room: room, role: role, seat: null, version: null, secret: null, local: "", remote: "" };
    let written = { local: -1, remote: -1 };
    function writePieces(store, kind) {
      const count = Math.ceil(kept[kind].length / KEPT_PIECE);
      for (let i = Math.max(0, written[kind]); i < count; i++) {
        store.setItem(KEPT + "." + kind + "." + i, kept[kind].slice(i * KEPT_PIECE, (i + 1) * KEPT_PIECE));
      }
      written[kind] = Math.max(0, count - 1);
      return count;
    }
    return {
      seat: function (token) { kept.seat = token; },
      keep: function (given) {
        if (given.version) kept.version = given.version;
        if (given.secret) kept.secret = given.secret;
        kept.local += given.local || "";
        kept.remote += given.remote || "";
        if (!kept.seat || !kept.secret) return;
        keptStore(function (store) {
          if (written.local < 0) forgetKeptMatch();
          const head = { room: kept.room, role: kept.role, seat: kept.seat, version: kept.version,
                         secret: kept.secret, local: writePieces(store, "local"), remote: writePieces(store, "remote") };
          store.setItem(KEPT, JSON.stringify(head));
        });
      },
    };
  }

  // ---- The game ------------------------------------------------------------

  // Each game is a new instance of the program: a fresh start, nothing kept
  // from the one before, which has ended and left nothing running.
  function start() {
    if (online) {
      if (online.used || online.invalid) {
        // The room is spent, or there was none: play at this keyboard.
        window.location.replace(pageAddress);
        return;
      }
      online.used = true;
    }
    playAgain.hidden = true;
    problem.hidden = true;
    canvas.focus();
    game = {
      canvas: canvas,
      arguments: gameArguments,
      soundMuted: soundMuted,
      onSoundMuted: showSound,
      onExit: function () {
        playAgain.hidden = false;
        playAgain.focus();
      },
      onAbort: function (what) {
        problem.textContent = "The game stopped: " + what;
        problem.hidden = false;
        playAgain.hidden = false;
      },
    };
    if (!online) {
      createKorvastrum(game);
      return;
    }
    game.onOnlineState = function (told) { showState(told.state, told.reason, told.refusal); };
    const keeper = matchKeeper(online.room, online.role);
    game.onRelaySeat = keeper.seat;
    game.onKeep = keeper.keep;
    game.onOnlineEnd = function (end) {
      forgetKeptMatch();
      game.onKeep = null;
      window.korvastrum.end = end;
    };
    game.onConnection = function (connection) {
      window.korvastrum.connection = connection;
      if (window.korvastrum.state === "playing") showState("playing");
    };
    game.onWatchCode = showWatchLink;
    game.onTraceLine = function (line) {
      if (window.korvastrum.trace.length < MAX_FRAMES_KEPT) window.korvastrum.trace.push(line);
    };
    game.onPresented = function (digest) {
      const tick = game.onlineTick;
      if (tick >= 0 && window.korvastrum.firstPlayFrameMs === null) {
        window.korvastrum.firstPlayFrameMs = performance.now() - openedAt;
      }
      if (window.korvastrum.frames.length < MAX_FRAMES_KEPT) {
        window.korvastrum.frames.push([tick, game.onlineConfirmed, digest]);
      }
    };
    // A reload in mid-match comes back into it with what the tab kept;
    // what is kept for another link is of no use any more.
    const kept = watching ? null : keptMatch(online.room, online.role);
    if (kept) {
      keeper.seat(kept[0]);
    } else if (!watching) {
      forgetKeptMatch();
    }
    onlineConfig().then(function (config) {
      game.arguments = watching ? ["--watch", watching.code, config.relay, String(watching.delayMs)]
        : ["--online", online.role, online.room, config.relay, JSON.stringify(config.iceServers)];
      if (kept) game.arguments.push("--resume", ...kept);
      createKorvastrum(game);
    });
    if (watching) {
      showState("watching");
      if (watching.delayMs > 0) status.textContent = status.textContent.replace(":", ", " + watching.delayMs / 1000 + " s late:");
    }
  }

  if (online && online.invalid) {
    playAgain.textContent = "Play at one keyboard";
  } else if (watching) {
    document.getElementById("choice").hidden = true;
    playOnline.hidden = true;
    playAgain.textContent = "Play at one keyboard";
  } else if (online) {
    document.getElementById("choice").hidden = true;
    playOnline.hidden = true;
    playAgain.textContent = "Play again at one keyboard";
    oneTankLegend(online.role === "host" ? "green" : "blue");
    if (online.role === "host") {
      roomLink.textContent = pageAddress + "#room=" + online.room;
      room.hidden = false;
    }
  } else if (opponent) {
    playAgain.textContent = "Play again against the computer";
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(function () {});
    } else if (document.documentElement.requestFullscreen) {
      // The whole page, so that the key legend and the button stay.
      document.documentElement.requestFullscreen().catch(function () {});
    }
  }

  window.addEventListener("keydown", function (event) {
    if (event.altKey && (event.code === "Enter" || event.code === "NumpadEnter")) {
      event.preventDefault();
      if (!event.repeat) toggleFullScreen();
    }
  });
  fullScreen.addEventListener("click", function () {
    toggleFullScreen();
    fullScreen.blur();  // SPACE belongs to the game, not to this button
  });

  // ---- Sound -----------------------------------------------------------------

  const MUTED_KEY = "korvastrum.soundMuted";
  let soundMuted = false;
  try {
    soundMuted = window.sessionStorage.getItem(MUTED_KEY) === "1";
  } catch (error) {}
  function showSound(muted) {
    soundMuted = muted;
    soundButton.textContent = muted ? "sound off" : "sound on";
    soundButton.setAttribute("aria-pressed", String(muted));
    try {
      window.sessionStorage.setItem(MUTED_KEY, muted ? "1" : "0");
    } catch (error) {}
  }
  showSound(soundMuted);
  soundButton.addEventListener("click", function () {
    showSound(!soundMuted);
    if (game) game.soundMuted = soundMuted;
    soundButton.blur();
  });
  playAgain.addEventListener("click", start);

  if (online && online.invalid) {
    // Nothing starts: the link says what it is.
    showState("ended", "linkInvalid", null);
    window.korvastrum.end = { status: null, reason: "linkInvalid", refusal: "" };
    playAgain.hidden = false;
    return;
  }
  start();
})();
