#!/usr/bin/env bash
# install-deps.sh play|package|test: installs the Debian/Ubuntu packages that
# the game (play), its Debian package (package) or the whole test run (test)
# needs and that are not there yet.
# Uses sudo when not root. On systems without apt-get it says what is needed
# and fails.
set -euo pipefail

what=${1:-play}
# libdecor's cairo plugin draws the window's frame on Wayland.
play_packages=(build-essential cmake pkg-config libsdl2-dev libx11-dev zlib1g-dev libfmt-dev
               libdecor-0-plugin-1-cairo libenet-dev libnice-dev libusrsctp-dev libssl-dev libglib2.0-dev
               libsoup-3.0-dev glib-networking)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libstb-dev
               clang xvfb xauth xfonts-base xdotool x11-utils imagemagick valgrind python3
               openbox icewm xfwm4 mutter dbus-daemon weston nodejs node-ws)
# The Debian package: what builds it, and what the tests check it with.
package_packages=(dpkg-dev file)
package_check_packages=(lintian desktop-file-utils appstream)

case "$what" in
  play) wanted=("${play_packages[@]}") ;;
  package) wanted=("${play_packages[@]}" "${package_packages[@]}") ;;
  test) wanted=("${play_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh play|package|test" >&2; exit 2 ;;
esac
# The test run builds the package and checks it.
[ "$what" = test ] && wanted+=("${package_packages[@]}" "${package_check_packages[@]}")
# The network lab of the online tests (tests/lab/netlab.sh): players and a
# server in network namespaces, home routers doing NAT, delay, jitter and
# loss between them; root only. faketime runs one side on a clock of another
# rate. coturn, the STUN and TURN server of the pages' tests in the lab,
# comes with `web.sh test`, which keeps its system service from starting.
[ "$what" = test ] && [ "$(id -u)" -eq 0 ] &&
  wanted+=(iproute2 vde-switch vde-wirefilter nftables iputils-ping faketime)

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "This set-up needs a Debian or Ubuntu system (apt-get). Install these by hand and build with CMake:" >&2
  echo "  ${wanted[*]} and libjpeg with library version 62 (libjpeg62-turbo-dev)" >&2
  exit 1
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# libjpeg with library version 62: Debian's turbo build, else the plain 6b one.
jpeg=libjpeg62-turbo-dev
if ! installed "$jpeg" && ! installed libjpeg62-dev; then
  wanted+=("$jpeg")
fi

# The sanitizer and fuzzer runtime of the clang that is (or will be) installed.
clang_runtime() {
  local major
  if command -v clang >/dev/null 2>&1; then
    major=$(clang -dumpversion | cut -d. -f1)
  else
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$major" ] && apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1 && echo "libclang-rt-$major-dev"
  return 0
}
if [ "$what" = test ]; then
  runtime=$(clang_runtime)
  [ -n "$runtime" ] && wanted+=("$runtime")
fi

missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
# Ubuntu has no libjpeg62-turbo-dev; its libjpeg62-dev has the same library version.
if [[ " ${missing[*]} " == *" libjpeg62-turbo-dev "* ]] && ! apt-cache show libjpeg62-turbo-dev >/dev/null 2>&1; then
  missing=("${missing[@]/libjpeg62-turbo-dev/libjpeg62-dev}")
fi
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Before the first update the package lists may not have known the runtime.
if [ "$what" = test ]; then
  runtime=$(clang_runtime)
  if [ -n "$runtime" ] && ! installed "$runtime"; then
    as_root apt-get install -y -qq --no-install-recommends "$runtime"
  fi
fi
