#!/usr/bin/env bash
# package.sh [FOLDER]: installs what is missing, builds the game for /usr
# with Debian's build flags and writes its Debian package into FOLDER
# (build/package/ when none is given): one file, korvastrum_VERSION_ARCH.deb
# (an older one there is removed first); the build itself goes to FOLDER/tree.
# The dependencies come from the libraries the game links (dpkg-shlibdeps).
# Prints the package's path on its last line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" package

out=${1:-$top/build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree=$out/tree
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# Debian's flags (optimisation, every hardening option, reproducible paths);
# the build type None adds none of CMake's own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S "$top" -B "$tree" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DKORVASTRUM_TESTS=OFF \
      -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$tree" -j"$jobs"

rm -rf "$tree/cpack"
rm -f "$out"/*.deb
cpack --config "$tree/CPackConfig.cmake" -B "$tree/cpack" >/dev/null
debs=("$tree"/cpack/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: CPack did not write exactly one .deb" >&2
  exit 1
fi
mv "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
