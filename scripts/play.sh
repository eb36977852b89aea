#!/usr/bin/env bash
# play.sh: installs what is missing, builds the game and starts it in the
# folder that holds the seven sprite files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" play
cmake -S "$top" -B "$top/build/play" -DCMAKE_BUILD_TYPE=Release -DKORVASTRUM_TESTS=OFF >/dev/null
cmake --build "$top/build/play" -j"$(nproc)" --target korvastrum
cd "$top/assets"
exec "$top/build/play/game/korvastrum"
