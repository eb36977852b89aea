// What a room's code may be: 8 to 64 letters, digits, '_' and '-'. The relay
// (web/relay.js) requires this file and refuses any other code; the page
// includes it before page.js, makes its codes to it and calls a link with
// any other code not valid.
"use strict";

(function (shared) {
  shared.ROOM_CODE = /^[A-Za-z0-9_-]{8,64}$/;
})(typeof module === "object" && module.exports ? module.exports : (globalThis.korvastrumRoomCode = {}));
