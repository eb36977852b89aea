#!/usr/bin/env bash
# soak.sh BUILD_DIR SECONDS: runs the real game under its own Xvfb server
# (1024x768x24, through xvfb-run -a) for SECONDS while a driver plays it roughly:
#   - holds and lets go random keys of both players (green: cursor keys and
#     left Ctrl; blue: D G R F A), several at a time, for random stretches;
#   - presses SPACE now and then (leaves the round-end screen);
#   - presses Alt+Enter now and then (full screen <-> window);
#   - asks the window to close now and then (WM_DELETE_WINDOW, as a close
#     button does), which must not end the game.
# It checks that the game stays up, samples its resident size (VmRSS) about
# every 5 seconds, and fails when the size at the end is more than
# SOAK_RSS_MARGIN_KB (default 2048) above the size at the start. The window
# mode needs about 1.9 MB less than full screen, so both figures are taken in
# full screen: the start after a warm-up of one Alt+Enter there and back (so
# both modes have been set up once), the end after a last Alt+Enter if the
# game was left in a window. At the end it holds ESC and requires exit status
# 0 within 5 seconds.
#
# Environment: SOAK_SEED (default 1) fixes the driver's choices;
# SOAK_RSS_MARGIN_KB as above.
# Status: 0 passed; 1 failed; 2 bad arguments; 77 skipped (xvfb-run, xdotool
# or python3 missing, or the game not built).
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: soak.sh BUILD_DIR SECONDS" >&2; exit 2; }
[ $# -eq 2 ] || usage
build=$(cd "$1" 2>/dev/null && pwd) || { echo "soak: no build folder $1" >&2; exit 2; }
duration=$2
[[ "$duration" =~ ^[0-9]+$ ]] && [ "$duration" -ge 10 ] && [ "$duration" -le 86400 ] ||
  { echo "soak: SECONDS must be a whole number from 10 to 86400" >&2; exit 2; }
seed=${SOAK_SEED:-1}
margin_kb=${SOAK_RSS_MARGIN_KB:-2048}
game=$build/game/korvastrum
for tool in xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "soak: $tool is not installed, skipped"; exit 77; }
done
[ -x "$game" ] || { echo "soak: the game is not built in $build, skipped"; exit 77; }

# The rest runs inside an X server of its own on a free display.
if [ -z "${KORVASTRUM_SOAK_DISPLAY_READY:-}" ]; then
  KORVASTRUM_SOAK_DISPLAY_READY=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$0" "$@"
fi
display=$DISPLAY

work=$(mktemp -d "${TMPDIR:-/tmp}/korvastrum-soak.XXXXXX")
game_pid=
held=()

cleanup() {
  if [ -n "$display" ] && [ ${#held[@]} -gt 0 ]; then
    DISPLAY=$display xdotool keyup "${held[@]}" >/dev/null 2>&1
  fi
  if [ -n "$game_pid" ] && kill -0 "$game_pid" 2>/dev/null; then
    kill "$game_pid" 2>/dev/null
    wait "$game_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  if [ -s "$work/game.log" ]; then
    echo "--- game output"
    tail -20 "$work/game.log"
  fi
  exit 1
}

cp "$top"/assets/*.bmp "$work"/
(cd "$work" && exec "$game" >"$work/game.log" 2>&1 </dev/null) &
game_pid=$!

window=
for _ in $(seq 200); do
  window=$(xdotool search --name '^Korvastrum' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$window" ] || fail "no game window appeared"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$game_pid/status" 2>/dev/null; }
alive() { kill -0 "$game_pid" 2>/dev/null && [ -e "/proc/$game_pid/status" ] &&
          ! grep -q '^State:.*Z' "/proc/$game_pid/status"; }
focus() { xdotool windowfocus --sync "$window" >/dev/null 2>&1; }
x_do() { xdotool "$@" >/dev/null 2>&1 || echo "xdotool $* failed" >>"$work/driver.log"; }

# The close request is the window test's own, what a close button sends.
close_request() {
  python3 - "$top/tests/e2e" "$display" "$window" <<'EOF' >>"$work/driver.log" 2>&1
import sys
sys.path.insert(0, sys.argv[1])
import window_test
window_test.X(sys.argv[2], 1024, 768).send_close_request(int(sys.argv[3]))
EOF
}

release_all() {
  if [ ${#held[@]} -gt 0 ]; then x_do keyup "${held[@]}"; fi
  held=()
}

full_screen=1
toggle_screen_mode() {
  release_all
  focus
  x_do key alt+Return
  full_screen=$((1 - full_screen))
  toggles=$((toggles + 1))
  sleep 0.3
  focus
}

keys=(Left Right Up Down Control_L d g r f a)
RANDOM=$seed
first_rss=$(rss_kb)
focus
echo "soak: game pid $game_pid on $display, window $window, $duration s, seed $seed"
echo "soak: resident size when the window appeared: ${first_rss} kB"

toggles=0 spaces=0 closes=0 presses=0 max_rss=0 samples=0
# Warm-up: one Alt+Enter there and back, then the starting size in full screen.
toggle_screen_mode
sleep 1
toggle_screen_mode
sleep 1.5
warm_rss=$(rss_kb)
[ -n "$warm_rss" ] || fail "the game ended during the warm-up"
echo "soak: resident size at the start (full screen, after the warm-up): ${warm_rss} kB"
start=$(date +%s)
next_sample=$start

while :; do
  now=$(date +%s)
  [ $((now - start)) -ge "$duration" ] && break
  alive || fail "the game ended after $((now - start)) s"

  if [ "$now" -ge "$next_sample" ]; then
    rss=$(rss_kb)
    if [ -n "$rss" ]; then
      echo "$((now - start)) $rss $([ $full_screen -eq 1 ] && echo full || echo window)" >>"$work/rss.log"
      samples=$((samples + 1))
      [ "$rss" -gt "$max_rss" ] && max_rss=$rss
    fi
    next_sample=$((now + 5))
  fi

  roll=$((RANDOM % 1000))
  if [ $roll -lt 40 ]; then
    x_do key space; spaces=$((spaces + 1))
  elif [ $roll -lt 44 ]; then
    toggle_screen_mode
  elif [ $roll -lt 50 ]; then
    close_request; closes=$((closes + 1))
    focus
  else
    # Flip one player key: press it if it is up, let it go if it is held.
    key=${keys[$((RANDOM % ${#keys[@]}))]}
    found=
    for i in "${!held[@]}"; do
      if [ "${held[$i]}" = "$key" ]; then found=$i; fi
    done
    if [ -n "$found" ]; then
      x_do keyup "$key"
      unset 'held[found]'
      held=("${held[@]}")
    else
      x_do keydown "$key"
      held+=("$key")
      presses=$((presses + 1))
    fi
  fi
  sleep 0.0$((RANDOM % 9 + 1))
done

alive || fail "the game ended at the very end of the run"
elapsed=$(( $(date +%s) - start ))
release_all
if [ $full_screen -eq 0 ]; then toggle_screen_mode; fi
sleep 1.5
alive || fail "the game ended after the last Alt+Enter"
end_rss=$(rss_kb)
echo "soak: ${elapsed} s of play: $presses key presses, $spaces SPACE, $toggles Alt+Enter, $closes close requests"
echo "soak: resident size: ${warm_rss} kB at the start, ${end_rss} kB at the end (both full screen), ${max_rss} kB the most of ${samples} samples"
awk '{ n[$3]++; if (!($3 in lo) || $2 < lo[$3]) lo[$3] = $2; if ($2 > hi[$3]) hi[$3] = $2 }
     END { for (m in n) printf "soak: %s samples: %d, %d to %d kB\n", m, n[m], lo[m], hi[m] }' "$work/rss.log"
if [ -n "${SOAK_RSS_LOG:-}" ]; then cp "$work/rss.log" "$SOAK_RSS_LOG"; fi
# A driver request that failed means the game was not driven as described.
if [ -s "$work/driver.log" ]; then
  sort "$work/driver.log" | uniq -c | head -10
  fail "some driver requests failed"
fi

grown=$((end_rss - warm_rss))
[ "$grown" -le "$margin_kb" ] || fail "resident size grew by ${grown} kB (allowed ${margin_kb} kB)"

# ESC held ends the game with status 0.
focus
x_do keydown Escape
held=(Escape)
status=
for _ in $(seq 100); do
  if ! kill -0 "$game_pid" 2>/dev/null || grep -q '^State:.*Z' "/proc/$game_pid/status" 2>/dev/null; then
    wait "$game_pid"
    status=$?
    break
  fi
  sleep 0.05
done
release_all
game_pid_done=$game_pid
[ -n "$status" ] || fail "ESC did not end the game within 5 s"
game_pid=
[ "$status" -eq 0 ] || fail "ESC ended the game with status $status"
echo "soak: passed (game $game_pid_done ended by ESC with status 0)"
