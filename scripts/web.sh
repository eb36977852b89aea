#!/usr/bin/env bash
# web.sh: the browser build.
#
#   bash scripts/web.sh build    installs what is missing, builds the site into
#                                build/web/site/ (index.html, korvastrum.js,
#                                korvastrum.wasm, the page's style and script:
#                                plain static files) and the replay tool for
#                                node as build/web/korvastrum-replay.js (+ .wasm)
#   bash scripts/web.sh [PORT] [--bind ADDRESS] [--site DIR]
#                       [--turn [--turn-allow CIDR]... [--turn-host NAME]]
#                                builds, then serves the site and its
#                                signalling relay for online play
#                                (web/relay.js, on node) on one port, PORT
#                                (8000), until Ctrl+C: on 127.0.0.1, or on
#                                ADDRESS (0.0.0.0: every interface); prints
#                                the addresses at which others reach it.
#                                The site's config.json is checked first:
#                                a mistake in it is named and nothing is
#                                served.
#                                --site DIR serves a site built before (DIR
#                                as build/web/site/ holds it) as it is:
#                                nothing is built, only node is needed, and
#                                the relay's ws is the one node finds
#                                (NODE_PATH, e.g. Debian's node-ws with
#                                NODE_PATH=/usr/share/nodejs): without one
#                                it stops at once, saying so. Without
#                                --site, when node finds no ws, npm
#                                installs the version web/package-lock.json
#                                pins, into build/web/relay/.
#                                --turn also serves STUN and TURN (coturn,
#                                installed from Debian when missing, the one
#                                install --site makes) on ADDRESS, port 3478
#                                UDP and TCP, relaying through UDP ports
#                                49160-49259 (web/turn.js): the relay hands
#                                each page short-lived credentials made with
#                                a secret that only coturn and the relay
#                                read. Allocations toward private, loopback
#                                and multicast addresses are refused;
#                                --turn-allow CIDR allows a block of them.
#                                --turn-host NAME names the server in the
#                                pages' TURN addresses (by default the host
#                                a page reached the site at), and coturn
#                                gives NAME's address as its relayed one:
#                                for a server behind a 1:1 NAT.
#   bash scripts/web.sh test     builds with the tests and runs them: the unit
#                                tests under node, the relay under node, the
#                                node replay against the native one, the page
#                                in headless Chromium, its answers to the
#                                relay's and the link's faults, and two pages
#                                playing through the relay, on loopback and
#                                (as root) in two network namespaces
#   bash scripts/web.sh deps     installs what the test command needs and
#                                nothing more (scripts/test.sh runs it first,
#                                so that the native tests find Chromium and
#                                coturn too)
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
usage() {
  echo "usage: web.sh build | test | deps | measure | [PORT] [--bind ADDRESS] [--site DIR]" \
       "[--turn [--turn-allow CIDR]... [--turn-host NAME]]" >&2
  exit 2
}

command=serve
port=8000
bind=127.0.0.1
site=
turn=
turn_allow=()
turn_host=
case "${1:-}" in
  build | test | deps | measure) command=$1; shift; [ $# -eq 0 ] || usage ;;
esac
if [ "$command" = serve ]; then
  while [ $# -gt 0 ]; do
    case "$1" in
      --bind) [ $# -ge 2 ] && [ -n "$2" ] || usage; bind=$2; shift 2 ;;
      --site) [ $# -ge 2 ] && [ -n "$2" ] || usage; site=$2; shift 2 ;;
      --turn) turn=1; shift ;;
      --turn-allow) [ $# -ge 2 ] && [ -n "$2" ] || usage; turn_allow+=("$2"); shift 2 ;;
      --turn-host) [ $# -ge 2 ] && [ -n "$2" ] || usage; turn_host=$2; shift 2 ;;
      *[!0-9]* | '') usage ;;
      *) port=$1; shift
         { [ "$port" -ge 1 ] && [ "$port" -le 65535 ]; } 2>/dev/null || die "$port is not a port number (1 to 65535)" ;;
    esac
  done
  [ -n "$turn" ] || { [ ${#turn_allow[@]} -eq 0 ] && [ -z "$turn_host" ]; } ||
    die "--turn-allow and --turn-host go with --turn"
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
  local testing=
  [ "$command" = test ] || [ "$command" = deps ] && testing=1
  [ -n "$testing" ] && wanted+=(chromium libgtest-dev libgmock-dev node-ws)
  # The network lab's namespaces, and the TURN server the tests run: root only.
  [ -n "$testing" ] && [ "$(id -u)" -eq 0 ] && wanted+=(iproute2 vde-switch vde-wirefilter nftables iputils-ping coturn)
  [ "$command" = serve ] && [ -n "$turn" ] && wanted+=(coturn)
  [ "$command" = measure ] && wanted+=(chromium)
  local missing=() p
  for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
  # node and npm may come from elsewhere than Debian; only a missing command
  # asks for Debian's package.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  if [ "$command" = serve ] && ! relay_ws_found && ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
  fi
  [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"
}

# apt_install PACKAGE...: installs them from the package archives. coturn's
# own system service is neither started nor left enabled (web.sh --turn
# runs coturn itself, for as long as it serves): a policy-rc.d of ours
# refuses every service start during the install, unless the machine has a
# policy of its own, and Debian's coturn.service is disabled after it.
policy_rc=/usr/sbin/policy-rc.d
policy_ours=
apt_install() {
  command -v apt-get >/dev/null 2>&1 || die "installing $* needs apt-get: install it by hand"
  echo "web.sh: installing $*"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq || die "apt-get update failed"
  local coturn= status=0
  printf '%s\n' "$@" | grep -qx coturn && coturn=1
  if [ -n "$coturn" ] && [ ! -e "$policy_rc" ]; then
    policy_ours=1
    trap forget_policy EXIT
    printf '#!/bin/sh\n# scripts/web.sh: no service starts while it installs packages\nexit 101\n' |
      as_root tee "$policy_rc" >/dev/null && as_root chmod 755 "$policy_rc" || die "cannot write $policy_rc"
  fi
  as_root apt-get install -y -qq --no-install-recommends "$@" >/dev/null || status=$?
  forget_policy
  trap - EXIT
  [ "$status" -eq 0 ] || die "installing $* failed"
  if [ -n "$coturn" ]; then
    if [ -d /run/systemd/system ]; then
      as_root systemctl disable --now coturn.service >/dev/null 2>&1 || true
    elif command -v deb-systemd-helper >/dev/null 2>&1; then
      as_root deb-systemd-helper disable coturn.service >/dev/null 2>&1 || true
    fi
  fi
}
forget_policy() {
  [ -z "$policy_ours" ] || as_root rm -f "$policy_rc"
  policy_ours=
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

# Serves SITE with the relay (and, with --turn, coturn beside it). The
# relay's ws is node's own when it finds one; else, when the site was just
# built, the version the lock file pins, installed by npm into
# build/web/relay/.
serve_site() {
  local served=$1
  check_config "$served/config.json"
  local relay=(node "$top/web/relay.js" "$port" --bind "$bind" --site "$served")
  if ! relay_ws_found; then
    local modules
    modules=$(node_modules_from "$top/web" "$out/relay" "the relay")
    export NODE_PATH="$modules"
  fi
  [ -n "$turn" ] || exec "${relay[@]}"
  start_turn
  # The relay reads the secret through a descriptor of its own, so that the
  # file goes at once: once both have read it, no secret is left on disk.
  relay+=(--turn-secret-file /dev/fd/3)
  [ -z "$turn_host" ] || relay+=(--turn-host "$turn_host")
  exec 3<"$turn_dir/secret"
  "${pdeath[@]}" "${relay[@]}" &
  relay_pid=$!
  exec 3<&-
  rm -f "$turn_dir/secret"
  # Whichever stops first, the relay or coturn, ends the serving.
  local status=0
  wait -n "$relay_pid" "$turn_pid" || status=$?
  if ! kill -0 "$turn_pid" 2>/dev/null; then
    echo "web.sh: the TURN server stopped; its last words:" >&2
    tail -n 5 "$turn_dir/turnserver.log" >&2 || true
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}

# The site's config.json checked before anything is served: each mistake
# named on a line (web/site_config.js), and then nothing is served.
check_config() {
  local said status=0
  said=$(node "$top/web/site_config.js" check "$1" 2>&1) || status=$?
  [ -z "$said" ] || printf '%s\n' "$said" | sed 's/^/web.sh: /' >&2
  [ "$status" -eq 0 ] ||
    die "nothing is served until $1 is mended (the page would leave out what is wrong, and say so only on its console)"
}

# coturn for --turn: its settings and the secret it shares with the relay
# in a private folder (mode 0700, the files 0600; coturn's log beside
# them), neither on a command line nor in a log, and removed as soon as
# coturn and the relay have read them; coturn ends with web.sh (its
# parent's death ends it too), and the folder goes.
turn_dir=
turn_pid=
relay_pid=
# What web.sh starts in the background ends when web.sh does, even killed.
pdeath=()
command -v setpriv >/dev/null 2>&1 && pdeath=(setpriv --pdeathsig TERM)
start_turn() {
  command -v turnserver >/dev/null 2>&1 || apt_install coturn
  command -v turnserver >/dev/null 2>&1 || die "coturn's turnserver is not there after installing coturn"
  local external=()
  if [ -n "$turn_host" ]; then
    local address
    address=$(getent ahostsv4 "$turn_host" | awk 'NR == 1 { print $1 }') || true
    [ -n "$address" ] || die "--turn-host $turn_host: no IPv4 address for that name"
    external=(--external-ip "$address")
  fi
  turn_dir=$(mktemp -d "${TMPDIR:-/tmp}/korvastrum-turn.XXXXXX") || die "cannot make a private folder for the TURN server"
  # A second signal (a process group's, as timeout sends) must not cut the
  # clean-up short: the first one ignores any more.
  trap stop_serving EXIT
  trap 'trap "" INT TERM; exit 130' INT
  trap 'trap "" INT TERM; exit 143' TERM
  local allow=() cidr
  for cidr in "${turn_allow[@]}"; do allow+=(--allow "$cidr"); done
  local said status=0
  said=$(node "$top/web/turn.js" setup "$turn_dir" --listen "$bind" "${external[@]}" "${allow[@]}" 2>&1) || status=$?
  [ "$status" -eq 0 ] || die "${said//turn: /}"
  echo "web.sh: $said"
  "${pdeath[@]}" turnserver -c "$turn_dir/turnserver.conf" --log-file="$turn_dir/turnserver.log" \
    >/dev/null 2>&1 </dev/null &
  turn_pid=$!
  # Ready once its relay ports are set up; a coturn that cannot listen
  # says so in its log and ends, or keeps trying: both are told.
  local tries=0
  until grep -q "Total General servers" "$turn_dir/turnserver.log" 2>/dev/null; do
    tries=$((tries + 1))
    if ! kill -0 "$turn_pid" 2>/dev/null || [ $tries -gt 100 ]; then
      echo "web.sh: the TURN server did not start; its last words:" >&2
      grep -v "^socket: Protocol not supported" "$turn_dir/turnserver.log" 2>/dev/null | tail -n 5 >&2 || true
      die "coturn could not serve on $bind (is another STUN or TURN server there?)"
    fi
    sleep 0.1
  done
  # coturn has read its settings: the secret in them goes from the disk.
  rm -f "$turn_dir/turnserver.conf"
}
stop_serving() {
  trap '' INT TERM
  local pid
  for pid in $relay_pid $turn_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $relay_pid $turn_pid; do wait "$pid" 2>/dev/null || true; done
  [ -z "$turn_dir" ] || rm -rf "$turn_dir"
  forget_policy
}

# A site built before, served as it is: nothing is installed here but
# coturn for --turn.
serve_built() {
  [ -f "$site/index.html" ] && [ -f "$site/korvastrum.wasm" ] ||
    die "$site holds no built site (index.html and korvastrum.wasm; bash scripts/web.sh build writes one)"
  command -v node >/dev/null 2>&1 || die "serving the site needs node"
  relay_ws_found ||
    die "the relay needs node's ws package, and node finds none: install Debian's node-ws and serve with NODE_PATH=/usr/share/nodejs (or run npm ci in web/ and serve with NODE_PATH=web/node_modules)"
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
  deps) install_packages ;;
  measure)
    build OFF
    node "$top/bench/web_page.cjs" --site "$out/site" ||
      die "measuring the page failed"
    ;;
esac
