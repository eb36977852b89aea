// The browser build's JavaScript, checked without a browser: the page's
// scripts and the emscripten libraries parse; each library defines exactly
// the functions its C++ side declares, every dependency it names is there,
// and the link's state numbers are WebLinkState's; no EM_JS body is long.
//
//   node glue_test.cjs --top SOURCE_DIR
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const vm = require("node:vm");

const top = path.resolve(process.argv[process.argv.indexOf("--top") + 1]);
const read = (file) => fs.readFileSync(path.join(top, file), "utf8");

const SCRIPTS = ["web/room_code.js", "web/site_config.js", "web/page.js", "web/relay.js", "web/turn.js", "net/web_transport.js", "net/web_watch.js", "gfx/web_backend.js"];
// Each library and the C++ file that declares its functions.
const LIBRARIES = [["net/web_transport.js", "net/web_transport.cpp"], ["net/web_watch.js", "net/web_watch.cpp"],
                   ["gfx/web_backend.js", "gfx/web_backend.cpp"]];
const LONGEST_EM_JS_LINES = 40;
// What the libraries may name of emscripten's own runtime.
const RUNTIME_SYMBOLS = ["$callUserCallback", "$runtimeKeepalivePush", "$runtimeKeepalivePop"];

// What a library gives emscripten: its symbols, as mergeInto receives them.
function librarySymbols(file) {
  const library = {};
  vm.runInNewContext(read(file), {
    LibraryManager: { library },
    mergeInto: (target, symbols) => Object.assign(target, symbols),
  }, { filename: file });
  return library;
}

test("the page's scripts and the libraries parse", () => {
  for (const file of SCRIPTS) assert.doesNotThrow(() => new vm.Script(read(file), { filename: file }), file);
});

test("each library defines what its C++ side declares, and what it depends on", () => {
  const all = {};
  const libraries = LIBRARIES.map(([js, cpp]) => {
    const symbols = librarySymbols(js);
    Object.assign(all, symbols);
    return [js, cpp, symbols];
  });
  for (const [js, cpp, symbols] of libraries) {
    const block = /extern "C" \{([\s\S]*?)\n\}/.exec(read(cpp));
    assert.ok(block, `${cpp} declares no extern "C" functions`);
    const declared = [...block[1].matchAll(/\b(web_\w+)\(/g)].map((m) => m[1]).sort();
    const defined = Object.keys(symbols).filter((name) => !name.startsWith("$") && !name.includes("__")).sort();
    assert.deepEqual(defined, declared, `${js} against ${cpp}`);
    for (const [name, value] of Object.entries(symbols)) {
      if (!name.endsWith("__deps")) continue;
      for (const needed of value) assert.ok(needed in all || RUNTIME_SYMBOLS.includes(needed), `${js}: ${name} names ${needed}, which no library defines`);
    }
  }
  // The state numbers: WebLinkState's enumerators in order.
  const enumBody = /enum class WebLinkState : uint8_t \{([\s\S]*?)\};/.exec(read("net/web_transport.h"))[1];
  const enumerators = [...enumBody.matchAll(/^\s*(\w+),/gm)].map((m) => m[1].toUpperCase());
  const states = all.$webLinkStates;
  assert.deepEqual(Object.keys(states).sort((a, b) => states[a] - states[b]), enumerators);
  assert.deepEqual(Object.values(states).sort(), enumerators.map((_, i) => i));
  // And the watcher's: WebWatchState's.
  const watchBody = /enum class WebWatchState : uint8_t \{([\s\S]*?)\};/.exec(read("net/web_watch.h"))[1];
  const watchStates = all.$webWatchStates;
  assert.deepEqual(Object.keys(watchStates).sort((a, b) => watchStates[a] - watchStates[b]),
                   [...watchBody.matchAll(/^\s*(\w+),/gm)].map((m) => m[1].toUpperCase()));
});

test("no EM_JS body is longer than a few dozen lines", () => {
  const sources = ["gfx", "net", "web", "tests/web/link_probe"].flatMap((dir) =>
    fs.readdirSync(path.join(top, dir)).filter((f) => f.endsWith(".cpp")).map((f) => path.join(dir, f)));
  for (const file of sources) {
    const lines = read(file).split("\n");
    lines.forEach((line, i) => {
      if (!line.startsWith("EM_JS(")) return;
      const end = lines.findIndex((l, j) => j >= i && /^\}\);/.test(l) || (j === i && /\}\);\s*$/.test(l)));
      assert.ok(end >= i, `${file}:${i + 1}: an EM_JS without its end`);
      assert.ok(end - i + 1 <= LONGEST_EM_JS_LINES, `${file}:${i + 1}: an EM_JS of ${end - i + 1} lines`);
    });
  }
});
