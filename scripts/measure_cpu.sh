#!/usr/bin/env bash
# Measures the game's CPU use under Xvfb: user plus system time of the game
# process (from /proc/PID/stat) over wall time, first while a round idles,
# then while both tanks drive, turn and fire with their keys held.
#
#   scripts/measure_cpu.sh [GAME_BINARY]      (default: build/release/game/korvastrum)
#
# PHASE_SECONDS (default 10) sets the length of each phase. Needs Xvfb and
# xdotool; runs the game in a temporary folder holding the sprites of assets/.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
game="$(realpath "${1:-$here/build/release/game/korvastrum}")"
seconds="${PHASE_SECONDS:-10}"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "measure_cpu: $tool is not installed" >&2; exit 2; }
done
[ -x "$game" ] || { echo "measure_cpu: no game binary at $game" >&2; exit 2; }

work="$(mktemp -d)"
xvfb_pid=""
game_pid=""
cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

# The game's own list of its sprite files (SPRITE_FILES in game/playfield.h).
sprites=$(sed -n '/SPRITE_FILES\[\] = {/,/}/p' "$here/game/playfield.h" | grep -o '"[^"]*"' | tr -d '"')
for sprite in $sprites; do
    [ -f "$here/assets/$sprite" ] && cp "$here/assets/$sprite" "$work/"
done
(cd "$work" && exec "$game") >"$work/game.log" 2>&1 &
game_pid=$!
window="$(xdotool search --sync --name '^Korvastrum' | head -n1)"
xdotool windowfocus --sync "$window"

ticks_per_second="$(getconf CLK_TCK)"
# User plus system clock ticks of a process (fields 14 and 15 of its stat;
# the command name in field 2 may hold spaces, so count after the last ')').
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
now() { date +%s.%N; }

# Prints "<game %> <X server %> <wall seconds>": CPU time over wall time of
# the game and of the X server during $seconds, in percent of one core.
measure() {
    local g0 x0 w0 g1 x1 w1
    g0="$(cpu_ticks "$game_pid")"; x0="$(cpu_ticks "$xvfb_pid")"; w0="$(now)"
    sleep "$seconds"
    g1="$(cpu_ticks "$game_pid")"; x1="$(cpu_ticks "$xvfb_pid")"; w1="$(now)"
    awk -v g="$((g1 - g0))" -v x="$((x1 - x0))" -v hz="$ticks_per_second" -v w0="$w0" -v w1="$w1" \
        'BEGIN { w = w1 - w0; printf "%.2f %.2f %.2f\n", 100 * g / hz / w, 100 * x / hz / w, w }'
}

report() {
    read -r game_share server_share wall <<<"$2"
    printf '%-8s game %6s%% of one core   (X server %6s%%)   over %s s\n' \
        "$1:" "$game_share" "$server_share" "$wall"
}

sleep 1  # let start-up finish
report idle "$(measure)"

# Green: cursor up and left, Ctrl; blue: R and D, A. SPACE too, so that a
# round-end screen gives way to the next round at once.
drive_keys=(Up Left Control_L r d a space)
xdotool keydown "${drive_keys[@]}"
report driving "$(measure)"
xdotool keyup "${drive_keys[@]}"

xdotool keydown Escape
for _ in $(seq 100); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.05; done
xdotool keyup Escape
if kill -0 "$game_pid" 2>/dev/null; then
    echo "measure_cpu: the game did not end on ESC" >&2
    exit 1
fi
wait "$game_pid" && status=0 || status=$?
game_pid=""
[ "$status" -eq 0 ] || { echo "measure_cpu: the game ended with status $status" >&2; cat "$work/game.log" >&2; exit 1; }
