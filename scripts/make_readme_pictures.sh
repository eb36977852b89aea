#!/usr/bin/env bash
# make_readme_pictures.sh [BUILD_DIR]
#
# Remakes the README pictures from the committed key scripts:
#   docs/pictures/round.png      the last frame of docs/pictures/round.keys
#                                (a round in play: tanks turned, bullets flying)
#   docs/pictures/round-end.png  the round-end screen that
#                                docs/pictures/round-end.keys leads to
# BUILD_DIR is a configured build folder (default: build-pictures in the
# repository, configured here when missing); korvastrum-replay is built in it.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build-pictures}
pictures=$top/docs/pictures

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" >/dev/null
fi
cmake --build "$build" --target korvastrum-replay -j2 >/dev/null
build=$(cd "$build" && pwd)
replay=$build/tools/korvastrum-replay

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top"/assets/*.bmp "$work"/
cd "$work"

# A round in play: every tick of the script is one presented frame, as long
# as no round ends, so the last tick's number is the last presentation.
ticks=$(grep -vc '^#' "$pictures/round.keys")
if "$replay" "$pictures/round.keys" | grep -q '"outcome":{'; then
  echo "make_readme_pictures: round.keys ends a round; it must show a round in play" >&2
  exit 1
fi
"$replay" "$pictures/round.keys" --capture "$ticks" "$pictures/round.png" >/dev/null

# A round-end screen: the frame with the hit is not presented, so when the
# first round ends in frame F the round-end screen is presentation F.
frame=$("$replay" "$pictures/round-end.keys" | grep -m1 '"outcome":{' | sed -E 's/.*"frame":([0-9]+).*/\1/' || true)
if [ -z "$frame" ]; then
  echo "make_readme_pictures: round-end.keys never ends a round" >&2
  exit 1
fi
"$replay" "$pictures/round-end.keys" --capture "$frame" "$pictures/round-end.png" >/dev/null

echo "wrote $pictures/round.png and $pictures/round-end.png"
