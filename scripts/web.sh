#!/usr/bin/env bash
# web.sh: the browser build.
#
#   bash scripts/web.sh build    installs what is missing, builds the site into
#                                build/web/site/ (index.html, korvastrum.js,
#                                korvastrum.wasm, the page's style and script:
#                                plain static files) and the replay tool for
#                                node as build/web/korvastrum-replay.js (+ .wasm)
#   bash scripts/web.sh [PORT] [--bind ADDRESS] [--site DIR]
#                                builds, then serves the site and its
#                                signalling relay for online play
#                                (web/relay.js, on node) on one port, PORT
#                                (8000), until Ctrl+C: on 127.0.0.1, or on
#                                ADDRESS (0.0.0.0: every interface); prints
#                                the addresses at which others reach it.
#                                --site DIR serves a site built before (DIR
#                                as build/web/site/ holds it) as it is:
#                                nothing is built or installed, only node
#                                is needed. The relay's ws is the one node
#                                finds (NODE_PATH, e.g. Debian's node-ws
#                                with NODE_PATH=/usr/share/nodejs);
#                                only when none is found does npm install
#                                the version web/package-lock.json pins,
#                                into build/web/relay/
#   bash scripts/web.sh test     builds with the tests and runs them: the unit
#                                tests under node, the relay under node, the
#                                node replay against the native one, the page
#                                in headless Chromium, its answers to the
#                                relay's and the link's faults, and two pages
#                                playing through the relay, on loopback and
#                                (as root) in two network namespaces
#   bash scripts/web.sh measure  builds, then measures the page in headless
#                                Chromium (bench/web_page.cjs): the browser's
#                                CPU while a round stands still, the frame
#                                period, the sizes of the site's files
#
# Packages come from apt-get (with sudo when not root); zlib and libjpeg for
# wasm are built from Debian's source packages (scripts/wasm_deps.sh) and kept
# in build/web/deps/. Exits non-zero with a message when a step fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/web"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

die() { echo "web.sh: $*" >&2; exit 1; }
usage() { echo "usage: web.sh build | test | measure | [PORT] [--bind ADDRESS] [--site DIR]" >&2; exit 2; }

command=serve
port=8000
bind=127.0.0.1
site=
case "${1:-}" in
  build | test | measure) command=$1; shift; [ $# -eq 0 ] || usage ;;
esac
if [ "$command" = serve ]; then
  while [ $# -gt 0 ]; do
    case "$1" in
      --bind) [ $# -ge 2 ] && [ -n "$2" ] || usage; bind=$2; shift 2 ;;
      --site) [ $# -ge 2 ] && [ -n "$2" ] || usage; site=$2; shift 2 ;;
      *[!0-9]* | '') usage ;;
      *) port=$1; shift
         { [ "$port" -ge 1 ] && [ "$port" -le 65535 ]; } 2>/dev/null || die "$port is not a port number (1 to 65535)" ;;
    esac
  done
fi

# --- Packages -----------------------------------------------------------------

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  command -v apt-get >/dev/null 2>&1 ||
    die "this set-up needs apt-get; install emscripten, binaryen, cmake, node and npm, dpkg-dev, {fmt}'s headers (and chromium for the tests) by hand"
  local wanted=(emscripten binaryen cmake dpkg-dev python3 libfmt-dev)
  # The tests take nothing from the npm registry: the relay's test runs on
  # Debian's ws, Chromium is driven by the tests' own driver.
  [ "$command" = test ] && wanted+=(chromium libgtest-dev libgmock-dev node-ws)
  # Pages across the network lab's namespaces (tests/lab/netlab.sh): root only.
  [ "$command" = test ] && [ "$(id -u)" -eq 0 ] && wanted+=(iproute2 vde-switch vde-wirefilter nftables iputils-ping)
  [ "$command" = measure ] && wanted+=(chromium)
  local missing=() p
  for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
  # node and npm may come from elsewhere than Debian; only a missing command
  # asks for Debian's package.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  if [ "$command" = serve ] && ! relay_ws_found && ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "web.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq || die "apt-get update failed"
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    die "installing ${missing[*]} failed"
}

# --- Build --------------------------------------------------------------------

build() {
  local with_tests=$1
  install_packages
  # emscripten's own scripts look for their node modules here.
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  bash "$top/scripts/wasm_deps.sh" "$out/deps" || die "building zlib and libjpeg for wasm failed"

  local deps="$out/deps"
  local options=(-DCMAKE_BUILD_TYPE=Release -DKORVASTRUM_WERROR=ON
                 -DKORVASTRUM_TESTS="$with_tests"
                 -DKORVASTRUM_SITE_DIR="$out/site"
                 -DZLIB_INCLUDE_DIR="$deps/include" -DZLIB_LIBRARY="$deps/lib/libz.a"
                 -DJPEG_INCLUDE_DIR="$deps/include" -DJPEG_LIBRARY="$deps/lib/libjpeg.a"
                 # The unit tests are listed and run by node itself; emcmake's
                 # default adds a flag that today's node refuses.
                 -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)")
  if [ "$with_tests" = ON ]; then
    options+=(-DKORVASTRUM_NATIVE_REPLAY="$(native_replay)"
              -DKORVASTRUM_RELAY_MODULES=/usr/share/nodejs)
  fi
  echo "== browser build"
  emcmake cmake -S "$top" -B "$out/build" "${options[@]}" >"$out/configure.log" 2>&1 ||
    { tail -n 30 "$out/configure.log" >&2; die "configuring the browser build failed (log: $out/configure.log)"; }
  local targets=(--target korvastrum-site --target korvastrum-replay)
  [ "$with_tests" = ON ] && targets=()
  cmake --build "$out/build" -j"$jobs" "${targets[@]}" || die "the browser build failed"
  cp "$out/build/tools/korvastrum-replay.js" "$out/build/tools/korvastrum-replay.wasm" "$out/"
  echo "web.sh: site in $out/site/, replay tool $out/korvastrum-replay.js"
}

# The native replay tool the browser's pictures are checked against: the
# release build's, built (that target alone) when it is not there.
native_replay() {
  local replay="$top/build/release/tools/korvastrum-replay"
  if [ ! -x "$replay" ]; then
    bash "$top/scripts/install-deps.sh" test >&2 || die "installing the native build's packages failed"
    cmake --preset release >/dev/null || die "configuring the native build failed"
    cmake --build --preset release --target korvastrum-replay -j"$jobs" >&2 || die "building the native replay tool failed"
  fi
  echo "$replay"
}

# node_modules_from FOLDER TO WHAT: the modules of FOLDER's package.json and
# lock file, installed into TO (again only when the lock file changed);
# prints TO/node_modules.
node_modules_from() {
  local from=$1 to=$2
  mkdir -p "$to"
  if ! cmp -s "$from/package-lock.json" "$to/installed.lock"; then
    rm -f "$to/installed.lock"
    cp "$from/package.json" "$from/package-lock.json" "$to/"
    (cd "$to" && npm ci --no-audit --no-fund --loglevel=error >&2) ||
      die "installing $3's node modules failed"
    cp "$from/package-lock.json" "$to/installed.lock"
  fi
  echo "$to/node_modules"
}

# Whether the relay, run by node, finds a ws of its own (through NODE_PATH,
# or beside web/ or in node's own folders).
relay_ws_found() {
  command -v node >/dev/null 2>&1 &&
    node -e 'require.resolve("ws", { paths: [process.argv[1]] })' "$top/web" >/dev/null 2>&1
}

# --- Serve --------------------------------------------------------------------

# Serves SITE with the relay; the relay's ws is node's own when it finds
# one, else the version the lock file pins, installed by npm into
# build/web/relay/.
serve_site() {
  local served=$1
  if relay_ws_found; then
    exec node "$top/web/relay.js" "$port" --bind "$bind" --site "$served"
  fi
  local modules
  modules=$(node_modules_from "$top/web" "$out/relay" "the relay")
  NODE_PATH="$modules" exec node "$top/web/relay.js" "$port" --bind "$bind" --site "$served"
}

# A site built before, served as it is.
serve_built() {
  [ -f "$site/index.html" ] && [ -f "$site/korvastrum.wasm" ] ||
    die "$site holds no built site (index.html and korvastrum.wasm; bash scripts/web.sh build writes one)"
  command -v node >/dev/null 2>&1 || die "serving the site needs node"
  relay_ws_found || command -v npm >/dev/null 2>&1 ||
    die "the relay needs the ws package: node finds none and npm is not there (Debian: node-ws)"
  serve_site "$(cd "$site" && pwd)"
}

case "$command" in
  build) build OFF ;;
  serve) if [ -n "$site" ]; then serve_built; else build OFF; serve_site "$out/site"; fi ;;
  test)
    build ON
    echo "== browser tests"
    ctest --test-dir "$out/build" --output-on-failure -j"$jobs" ||
      die "browser build tests failed"
    ;;
  measure)
    build OFF
    node "$top/bench/web_page.cjs" --site "$out/site" ||
      die "measuring the page failed"
    ;;
esac
