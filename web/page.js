// The page around the game: starts it on the canvas, offers a fresh game
// once ESC has ended one, and switches the browser's full screen (Alt+Enter
// or the button).
//
// Who the player plays against comes from the link: ?computer=green|blue
// (blue when no colour is given or it is not one of these) with
// &level=easy|normal|hard (normal) and &seed=N; without `computer`, a
// friend at the same keyboard. The choice beside the canvas opens the same
// page with the link for what is chosen. The line under it says, in the
// game's language, which tank is whose.
//
// Online: "Play online" makes a room with a random code (64 bits from
// crypto.getRandomValues) and reloads as its host (?host=CODE); the host
// shows the link for the friend, the page's own address with #room=CODE,
// and opening that link joins the room as the guest. The host plays green,
// the guest blue; the legend then shows the one tank the player drives. The
// relay and the ICE servers come from config.json beside this page (the
// relay: this page's origin unless it names one). ESC leaves; then both
// pages offer "Play again", which plays at one keyboard again.
"use strict";

(function () {
  const canvas = document.getElementById("screen");
  const playAgain = document.getElementById("play-again");
  const fullScreen = document.getElementById("full-screen");
  const problem = document.getElementById("problem");
  const against = document.getElementById("against");
  const sides = document.getElementById("sides");

  const LEVELS = { easy: "lako", normal: "srednje", hard: "tesko" };
  const TANKS = { green: "zeleni", blue: "plavi" };

  // The game's options from the link, and what the choice and the line show.
  function opponentFromLink() {
    const query = new URLSearchParams(window.location.search);
    if (!query.has("computer")) return null;
    const tank = query.get("computer") === "green" ? "green" : "blue";
    const level = LEVELS[query.get("level")] ? query.get("level") : "normal";
    const seed = /^[0-9]{1,20}$/.test(query.get("seed") || "") ? query.get("seed") : null;
    return { tank: tank, level: level, seed: seed };
  }

  const ROOM_CODE = /^[A-Za-z0-9_-]{8,64}$/;
  const query = new URLSearchParams(window.location.search);
  const hash = new URLSearchParams(window.location.hash.slice(1));
  const pageAddress = window.location.origin + window.location.pathname;
  // {role: "host"|"guest", room} when this page plays online, else null.
  const online = ROOM_CODE.test(query.get("host") || "") ? { role: "host", room: query.get("host") }
    : ROOM_CODE.test(hash.get("room") || "") ? { role: "guest", room: hash.get("room") } : null;

  const opponent = online ? null : opponentFromLink();
  const gameArguments = [];
  if (opponent) {
    gameArguments.push("--computer", opponent.tank, "--level", opponent.level);
    if (opponent.seed) gameArguments.push("--seed", opponent.seed);
    const person = opponent.tank === "green" ? "blue" : "green";
    against.value = opponent.level;
    sides.textContent = "Ti vozis " + TANKS[person] + " tenk, racunar vozi " + TANKS[opponent.tank] +
      " (" + LEVELS[opponent.level] + ")";
    sides.className = person;
  }

  against.addEventListener("change", function () {
    const query = new URLSearchParams();
    if (against.value !== "friend") {
      query.set("computer", opponent ? opponent.tank : "blue");
      query.set("level", against.value);
    }
    const search = query.toString();
    window.location.search = search ? "?" + search : "";
  });

  // What tests read of the running game: the frames it has presented;
  // online also the tick shown, every presented frame as [tick shown, ticks confirmed then,
  // the picture's digest], every frame of the confirmed ticks as the replay
  // tool's trace line, the time from the page's start to the first frame of
  // play, the state, and the match's end (with its recording).
  let game = null;
  const openedAt = performance.now();
  window.korvastrum = {
    presentedFrames: function () { return game ? game.presentedFrames || 0 : 0; },
    tick: function () { return game && game.onlineTick !== undefined ? game.onlineTick : -1; },
    frames: [],
    trace: [],
    firstPlayFrameMs: null,
    state: null,
    end: null,
  };
  const MAX_FRAMES_KEPT = 200000;

  const playOnline = document.getElementById("play-online");
  const room = document.getElementById("room");
  const roomLink = document.getElementById("room-link");
  const copyLink = document.getElementById("copy-link");
  const status = document.getElementById("online-status");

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
  copyLink.hidden = !canCopy;
  copyLink.addEventListener("click", function () {
    navigator.clipboard.writeText(roomLink.textContent).catch(function () {});
    copyLink.blur();
  });

  const STATES = {
    waiting: "Waiting for your friend to open the link",
    connecting: "Connecting to your friend",
    playing: "Playing online",
  };
  function showState(state, text) {
    window.korvastrum.state = state;
    status.hidden = false;
    if (state !== "ended") {
      status.textContent = STATES[state] + (state === "playing" ? ": you drive the " +
        (online.role === "host" ? "green" : "blue") + " tank" : "");
    } else if (/you left/.test(text)) {
      status.textContent = "You left the match";
    } else if (/other player left/.test(text)) {
      status.textContent = "The other player left";
    } else {
      status.textContent = "The connection was lost: " + text;
    }
    status.className = state;
  }

  // Online the legend has one column: the local tank, either key set or a pad.
  function oneTankLegend(tank) {
    const table = document.getElementById("legend");
    const rows = [["", "your tank (" + tank + "): keys or pad"],
                  ["turn left", "\u2190 or D, pad left"], ["turn right", "\u2192 or G, pad right"],
                  ["faster", "\u2191 or R, pad up or right trigger"],
                  ["slower", "\u2193 or F, pad down or left trigger"],
                  ["fire", "Ctrl or A, pad A or right shoulder"]];
    table.textContent = "";
    rows.forEach(function (cells, index) {
      const row = table.insertRow();
      const head = document.createElement("th");
      head.textContent = cells[0];
      row.appendChild(head);
      const cell = document.createElement(index === 0 ? "th" : "td");
      cell.textContent = cells[1];
      if (index === 0) cell.className = tank;
      row.appendChild(cell);
    });
  }

  // The relay's address and the ICE servers, from config.json (its defaults
  // when it is missing or not understood).
  function onlineConfig() {
    const fallback = { relay: window.location.origin.replace(/^http/, "ws") + "/relay", iceServers: [] };
    return fetch("config.json", { cache: "no-store" })
      .then(function (response) { return response.ok ? response.json() : {}; })
      .catch(function () { return {}; })
      .then(function (config) {
        return {
          relay: typeof config.relay === "string" && /^wss?:\/\//.test(config.relay) ? config.relay : fallback.relay,
          iceServers: Array.isArray(config.iceServers) ? config.iceServers : fallback.iceServers,
        };
      });
  }

  // Each game is a new instance of the program: a fresh start, nothing kept
  // from the one before, which has ended and left nothing running.
  function start() {
    if (online && online.used) {
      // The room is spent: play again at this keyboard.
      window.location.replace(pageAddress);
      return;
    }
    playAgain.hidden = true;
    problem.hidden = true;
    canvas.focus();
    game = {
      canvas: canvas,
      arguments: gameArguments,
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
    online.used = true;
    game.onOnlineState = function (told) { showState(told.state, told.text); };
    game.onOnlineEnd = function (end) { window.korvastrum.end = end; };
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
    onlineConfig().then(function (config) {
      game.arguments = ["--online", online.role, online.room, config.relay, JSON.stringify(config.iceServers)];
      createKorvastrum(game);
    });
  }

  if (online) {
    against.disabled = true;
    playOnline.hidden = true;
    oneTankLegend(online.role === "host" ? "green" : "blue");
    sides.textContent = "Online: tvoj je " + (online.role === "host" ? "zeleni" : "plavi") + " tenk";
    sides.className = online.role === "host" ? "green" : "blue";
    if (online.role === "host") {
      roomLink.textContent = pageAddress + "#room=" + online.room;
      room.hidden = false;
    }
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
  playAgain.addEventListener("click", start);

  start();
})();
