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

  const opponent = opponentFromLink();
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

  // What tests read of the running game: the frames it has presented.
  let game = null;
  window.korvastrum = {
    presentedFrames: function () { return game ? game.presentedFrames || 0 : 0; },
  };

  // Each game is a new instance of the program: a fresh start, nothing kept
  // from the one before, which has ended and left nothing running.
  function start() {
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
    createKorvastrum(game);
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
