// The browser backend's long pieces of JavaScript glue (gfx/web_backend.cpp
// holds the short ones), linked into the program as an emscripten library
// (--js-library). The screen's state lives on the module object
// (Module.webScreen).
//
// web_screen_sleep needs -sASYNCIFY with it among the ASYNCIFY_IMPORTS
// (gfx/CMakeLists.txt sets both for every program that links the backend):
// it hands control back to the browser as emscripten_sleep does.

mergeInto(LibraryManager.library, {
  // KeyboardEvent.code to USB HID usage (keyboard page).
  $webScreenUsages: function () {
    var names = {
      Enter: 0x28, Escape: 0x29, Backspace: 0x2A, Tab: 0x2B, Space: 0x2C,
      Minus: 0x2D, Equal: 0x2E, BracketLeft: 0x2F, BracketRight: 0x30, Backslash: 0x31,
      IntlHash: 0x32, Semicolon: 0x33, Quote: 0x34, Backquote: 0x35, Comma: 0x36,
      Period: 0x37, Slash: 0x38, CapsLock: 0x39, PrintScreen: 0x46, ScrollLock: 0x47,
      Pause: 0x48, Insert: 0x49, Home: 0x4A, PageUp: 0x4B, Delete: 0x4C, End: 0x4D,
      PageDown: 0x4E, ArrowRight: 0x4F, ArrowLeft: 0x50, ArrowDown: 0x51, ArrowUp: 0x52,
      NumLock: 0x53, NumpadDivide: 0x54, NumpadMultiply: 0x55, NumpadSubtract: 0x56,
      NumpadAdd: 0x57, NumpadEnter: 0x58, NumpadDecimal: 0x63, IntlBackslash: 0x64,
      ContextMenu: 0x65, Power: 0x66, NumpadEqual: 0x67, NumpadComma: 0x85,
      IntlRo: 0x87, KanaMode: 0x88, IntlYen: 0x89, Convert: 0x8A, NonConvert: 0x8B,
      ControlLeft: 0xE0, ShiftLeft: 0xE1, AltLeft: 0xE2, MetaLeft: 0xE3,
      ControlRight: 0xE4, ShiftRight: 0xE5, AltRight: 0xE6, MetaRight: 0xE7,
    };
    for (var i = 0; i < 26; i++) names["Key" + String.fromCharCode(65 + i)] = 0x04 + i;
    for (var d = 1; d <= 9; d++) names["Digit" + d] = 0x1E + d - 1;
    names.Digit0 = 0x27;
    for (var f = 1; f <= 12; f++) names["F" + f] = 0x3A + f - 1;
    for (var g = 13; g <= 24; g++) names["F" + g] = 0x68 + g - 13;
    for (var n = 1; n <= 9; n++) names["Numpad" + n] = 0x59 + n - 1;
    names.Numpad0 = 0x62;
    return names;
  },

  // See web_screen_open in gfx/web_backend.cpp.
  // How long the page looks for a pad after the last sign of a player.
  $webScreenPadLookMs: 10000,

  web_screen_open__deps: ["$webScreenUsages", "$webScreenPadLookMs"],
  web_screen_open: function (selector, width, height, captured) {
    var canvas = document.querySelector(UTF8ToString(selector));
    if (!canvas || !canvas.getContext) return 0;
    canvas.width = width;
    canvas.height = height;
    var context = canvas.getContext("2d", { alpha: false });
    if (!context) return 0;
    context.fillStyle = "#000";
    context.fillRect(0, 0, width, height);

    var names = webScreenUsages();
    var screen = {
      canvas: canvas,
      context: context,
      held: new Uint8Array(256),
      pressed: new Uint8Array(256),  // went down since the last read
      captured: HEAPU8.slice(captured, captured + 256),
      listeners: [],
      pads: [],     // by Gamepad.index: {name, id}
      nextPadId: 0,
      // The pads are read while one is there, and for webScreenPadLookMs
      // after the screen opened, a key, a click, the page focused or shown
      // again, or the last pad gone. Between those the page does not call
      // getGamepads, and the browser stops its gamepad service, which
      // otherwise polls the devices every few milliseconds for as long as
      // the page is shown.
      padsLookUntil: performance.now() + webScreenPadLookMs,
      padsRead: false,  // getGamepads called since the service last stopped
    };
    function lookForPads() { screen.padsLookUntil = performance.now() + webScreenPadLookMs; }
    screen.lookForPads = lookForPads;
    // Chromium starts the service at the first getGamepads (or gamepad event
    // listener) and stops it once the last such listener is removed.
    screen.stopPads = function () {
      function none() {}
      window.addEventListener("gamepadconnected", none);
      window.removeEventListener("gamepadconnected", none);
      screen.padsRead = false;
    };
    function listen(target, type, handler) {
      target.addEventListener(type, handler, true);
      screen.listeners.push([target, type, handler]);
    }
    function key(down) {
      return function (event) {
        var usage = names[event.code];
        if (usage === undefined) return;
        if (down) lookForPads();
        if (down && !event.repeat) screen.pressed[usage] = 1;
        screen.held[usage] = down ? 1 : 0;
        if (screen.captured[usage]) event.preventDefault();
      };
    }
    function release() { screen.held.fill(0); }
    listen(window, "keydown", key(true));
    listen(window, "keyup", key(false));
    listen(window, "blur", release);
    listen(document, "visibilitychange", function () {
      if (document.hidden) release();
      else lookForPads();
    });
    listen(window, "pointerdown", lookForPads);
    listen(window, "focus", lookForPads);
    Module.webScreen = screen;
    return 1;
  },

  // See web_screen_read_pads in gfx/web_backend.cpp: each record holds the
  // pad's id, then `buttonCount` buttons (0 or 1) and `axisCount` axes
  // (gfx/input.h's order). Pads without the standard mapping have no known
  // layout and are left alone, as the desktop leaves a device that is no
  // game controller. An id is given when a pad first shows at an index and
  // kept while it stays; a pad that comes back gets a new one.
  //
  // The standard mapping numbers buttons 0 A (south), 1 B, 2 X, 3 Y, 4 and 5
  // the shoulders, 6 and 7 the triggers (with a value from 0 to 1), 8 back,
  // 9 start, 10 and 11 the sticks' clicks, 12 to 15 the d-pad up, down,
  // left, right, 16 guide; its axes 0 to 3 are the sticks, -1 to 1, negative
  // left or up. Triggers become 0..32767 and sticks -32768..32767, as SDL
  // reports them, so the same thresholds apply.
  // Reads nothing (and stops the browser's gamepad service) while the page
  // does not look for pads (padsLookUntil above).
  web_screen_read_pads__deps: ["$webScreenPadLookMs"],
  web_screen_read_pads: function (out, capacity, buttonCount, axisCount) {
    var screen = Module.webScreen;
    if (!screen || !navigator.getGamepads) return 0;
    if (screen.pads.length === 0 && performance.now() > screen.padsLookUntil) {
      if (screen.padsRead) screen.stopPads();
      return 0;
    }
    screen.padsRead = true;
    var found = navigator.getGamepads();
    if (!found) return 0;
    // SDL's buttons A .. DpadRight, as standard buttons; Misc1 and after have none.
    var BUTTONS = [0, 1, 2, 3, 8, 16, 9, 10, 11, 4, 5, 12, 13, 14, 15];
    function stick(value) {
      var v = Number(value) || 0;
      return Math.max(-32768, Math.min(32767, Math.round(v < 0 ? v * 32768 : v * 32767)));
    }
    function trigger(button) {
      var v = button ? Number(button.value) || 0 : 0;
      return Math.max(0, Math.min(32767, Math.round(v * 32767)));
    }
    var present = [];
    var count = 0;
    for (var i = 0; i < found.length; i++) {
      var pad = found[i];
      if (!pad || !pad.connected || pad.mapping !== "standard") continue;
      var known = screen.pads[pad.index];
      if (!known || known.name !== pad.id) {
        known = { name: pad.id, id: screen.nextPadId++ };
        screen.pads[pad.index] = known;
      }
      present[pad.index] = true;
      if (count >= capacity) continue;
      var at = (out >> 2) + count * (1 + buttonCount + axisCount);
      HEAP32[at] = known.id;
      for (var b = 0; b < buttonCount; b++) {
        var button = b < BUTTONS.length ? pad.buttons[BUTTONS[b]] : undefined;
        HEAP32[at + 1 + b] = button && button.pressed ? 1 : 0;
      }
      var axes = at + 1 + buttonCount;
      for (var a = 0; a < 4 && a < axisCount; a++) HEAP32[axes + a] = stick(pad.axes[a]);
      if (axisCount >= 6) {
        HEAP32[axes + 4] = trigger(pad.buttons[6]);
        HEAP32[axes + 5] = trigger(pad.buttons[7]);
      }
      count++;
    }
    var had = screen.pads.length > 0;
    for (var index in screen.pads) if (!present[index]) delete screen.pads[index];
    // Sparse no more: trailing holes go, so that length 0 means no pad.
    while (screen.pads.length > 0 && !screen.pads[screen.pads.length - 1]) screen.pads.length--;
    if (had && screen.pads.length === 0) screen.lookForPads();
    return count;
  },

  // Hands control to the browser for `ms` milliseconds, or until something
  // on the page calls Module.wakeSleep() (the browser transport does when a
  // datagram arrives: net/web_transport.js). As emscripten_sleep, the
  // program is resumed through callUserCallback and kept alive meanwhile,
  // so that it may end (EXIT_RUNTIME) from whatever runs after the sleep.
  web_screen_sleep__deps: ["$callUserCallback", "$runtimeKeepalivePush", "$runtimeKeepalivePop"],
  web_screen_sleep: function (ms) {
    Asyncify.handleSleep(function (wakeUp) {
      {{{ runtimeKeepalivePush() }}}
      var timer = setTimeout(wake, ms);
      function wake() {
        if (Module.wakeSleep !== wake) return;
        Module.wakeSleep = null;
        clearTimeout(timer);
        {{{ runtimeKeepalivePop() }}}
        callUserCallback(wakeUp);
      }
      Module.wakeSleep = wake;
    });
  },
});
