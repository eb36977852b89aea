// The page around the game: starts it on the canvas, offers a fresh game
// once ESC has ended one, and switches the browser's full screen (Alt+Enter
// or the button).
"use strict";

(function () {
  const canvas = document.getElementById("screen");
  const playAgain = document.getElementById("play-again");
  const fullScreen = document.getElementById("full-screen");
  const problem = document.getElementById("problem");

  // Each game is a new instance of the program: a fresh start, nothing kept
  // from the one before, which has ended and left nothing running.
  function start() {
    playAgain.hidden = true;
    problem.hidden = true;
    canvas.focus();
    createKorvastrum({
      canvas: canvas,
      onExit: function () {
        playAgain.hidden = false;
        playAgain.focus();
      },
      onAbort: function (what) {
        problem.textContent = "The game stopped: " + what;
        problem.hidden = false;
        playAgain.hidden = false;
      },
    });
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
