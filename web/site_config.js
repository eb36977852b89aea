// The site's settings, config.json beside index.html, checked the same way
// by the page (web/page.js, which says each mistake once on the console and
// leaves it out) and by scripts/web.sh before it serves the site:
//
//   node site_config.js check FILE
//
// prints each mistake of FILE on a line of stderr and exits 1 when there
// is one; a TURN password given to every visitor is said on stderr too,
// and is no mistake. A missing FILE is the defaults: exit 0.
//
// The settings: "relay", the relay's ws:// or wss:// address, its path
// ending in /relay ("" or none: the page's own address); "iceServers", a
// list of RTCIceServer entries ({urls, username, credential}) given to
// the browser as they are.
"use strict";

(function (shared) {
  const SETTINGS = ["relay", "iceServers"];
  const ICE_KEYS = ["urls", "username", "credential", "credentialType"];
  const RELAY_PATH = "/relay";

  // The known name that `key` most likely misspells, or null: another case,
  // a prefix, or at most two letters changed.
  function meant(key, known) {
    const lower = key.toLowerCase();
    return known.find((name) => name.toLowerCase() === lower) ||
      known.find((name) => lower.length >= 3 && name.toLowerCase().startsWith(lower)) ||
      known.find((name) => editDistance(lower, name.toLowerCase()) <= 2) || null;
  }
  function editDistance(a, b) {
    let row = Array.from({ length: b.length + 1 }, (_, i) => i);
    for (let i = 1; i <= a.length; i++) {
      const next = [i];
      for (let j = 1; j <= b.length; j++) {
        next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      }
      row = next;
    }
    return row[b.length];
  }
  function unknownKey(key, known, what) {
    const guess = meant(key, known);
    return JSON.stringify(key) + " is no " + what + (guess ? " (did you mean " + JSON.stringify(guess) + "?)"
                                                           : " (" + known.join(", ") + ")");
  }
  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // Why an ICE server entry cannot be used, or null when it can.
  function iceServerProblem(entry) {
    if (!isObject(entry)) return "it is not an object";
    const stray = Object.keys(entry).find((key) => !ICE_KEYS.includes(key));
    if (stray !== undefined) return unknownKey(stray, ICE_KEYS, "key of an ICE server");
    const urls = Array.isArray(entry.urls) ? entry.urls : [entry.urls];
    const scheme = /^(stun|stuns|turn|turns):[^\s]/;
    if (urls.length === 0 || !urls.every((url) => typeof url === "string" && scheme.test(url))) {
      return "its urls must be stun:, stuns:, turn: or turns: addresses";
    }
    for (const key of ["username", "credential"]) {
      if (entry[key] !== undefined && typeof entry[key] !== "string") return "its " + key + " is not a string";
    }
    const turn = urls.some((url) => /^turns?:/.test(url));
    if (turn && (entry.username === undefined || entry.credential === undefined)) {
      return "a turn: or turns: server needs its username and credential";
    }
    return null;
  }

  // Why `relay` is no relay address, or null. An address whose path is not
  // the relay's (/relay) reaches nothing: its fix is named.
  function relayProblem(relay) {
    const shown = "relay " + JSON.stringify(relay);
    if (typeof relay !== "string" || !/^wss?:\/\/[^/\s]+/.test(relay)) return shown + " is not a ws:// or wss:// address";
    let url;
    try {
      url = new URL(relay);
    } catch (error) {
      return shown + " is not a ws:// or wss:// address";
    }
    if (!url.pathname.endsWith(RELAY_PATH)) {
      const fixed = url.origin + url.pathname.replace(/\/$/, "") + RELAY_PATH;
      return shown + " does not end in the relay's path " + RELAY_PATH + " (" + fixed + ")";
    }
    return null;
  }

  // The settings of `config` (parsed JSON), the default taken for each that
  // is wrong: {relay, iceServers, problems: [text]}. `ownRelay` is the
  // page's own relay address.
  function checkConfig(config, ownRelay) {
    const result = { relay: ownRelay, iceServers: [], problems: [] };
    if (!isObject(config)) {
      result.problems.push("it holds no object of settings; the defaults are used");
      return result;
    }
    for (const key of Object.keys(config)) {
      if (!SETTINGS.includes(key)) result.problems.push(unknownKey(key, SETTINGS, "setting") + "; left out");
    }
    if (config.relay !== undefined && config.relay !== "") {
      const why = relayProblem(config.relay);
      if (why) result.problems.push(why + "; this page's own relay is used");
      else result.relay = config.relay;
    }
    if (config.iceServers !== undefined && !Array.isArray(config.iceServers)) {
      result.problems.push("iceServers is not a list; none are used");
    } else {
      for (const entry of config.iceServers || []) {
        const why = iceServerProblem(entry);
        if (why) result.problems.push("the ICE server " + JSON.stringify(entry) + " is left out: " + why);
        else result.iceServers.push(entry);
      }
    }
    return result;
  }

  // config.json's text parsed: {config} or {problem}, the problem naming
  // the line where the JSON goes wrong when the parser says where.
  function parseConfigText(text) {
    try {
      return { config: JSON.parse(text) };
    } catch (error) {
      // The parser's words on one line (they may quote the text), and the
      // line it stopped at when it says where.
      const at = /position (\d+)/.exec(error.message);
      const line = at ? " on line " + (text.slice(0, Number(at[1])).split("\n").length) : "";
      const words = error.message.replace(/\s+/g, " ");
      return { problem: "it is not JSON" + line + " (" + (words.length > 120 ? words.slice(0, 117) + "..." : words) + ")" };
    }
  }

  shared.RELAY_PATH = RELAY_PATH;
  shared.checkConfig = checkConfig;
  shared.parseConfigText = parseConfigText;
  shared.iceServerProblem = iceServerProblem;
})(typeof module === "object" && module.exports ? module.exports : (globalThis.korvastrumSiteConfig = {}));

if (typeof module === "object" && require.main === module) {
  const fs = require("node:fs");
  const [command, file] = process.argv.slice(2);
  if (command !== "check" || !file) {
    console.error("usage: node site_config.js check FILE");
    process.exit(2);
  }
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (error) {
    if (error.code === "ENOENT") process.exit(0);
    console.error(`${file}: cannot be read: ${error.message}`);
    process.exit(1);
  }
  const parsed = module.exports.parseConfigText(text);
  const checked = parsed.problem ? { problems: [parsed.problem], iceServers: [] }
                                 : module.exports.checkConfig(parsed.config, "");
  for (const problem of checked.problems) console.error(`${file}: ${problem}`);
  for (const entry of checked.iceServers) {
    if (entry.credential !== undefined) {
      console.error(`${file}: note: every visitor reads the TURN credential of ${JSON.stringify(entry.urls)}: ` +
                    "give only short-lived ones there (or serve TURN with --turn)");
    }
  }
  process.exit(checked.problems.length > 0 ? 1 : 0);
}
