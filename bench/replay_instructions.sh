#!/usr/bin/env bash
# replay_instructions.sh REPLAY [TICKS]: what the replay tool's JSON line
# costs beside the game's own frame, in instructions counted by callgrind in
# one run of `REPLAY SCRIPT` (the korvastrum-replay program) in the assets
# folder.
#
# The script holds, for TICKS ticks (1000), green's faster, left and fire
# keys, blue's faster, left and fire keys and SPACE: both tanks drive in
# circles and keep all 26 bullet slots busy, so each line carries the most
# numbers a frame can give, and the rounds their hits end start again at once.
#
# Per frame that got past its ESC test:
#   game frame   playFrame's instructions less those of the frame observer
#                (moving, drawing, testing, presenting);
#   JSON line    the observer's: the line built and written to stdout;
#   ratio        (game frame + JSON line) / game frame. Target: at most 1.33.
# Exits 1 when the target is missed, 2 when it cannot measure.
set -euo pipefail
replay=${1:?usage: replay_instructions.sh PATH/TO/korvastrum-replay [TICKS]}
ticks=${2:-1000}
target=1.33
assets=$(cd "$(dirname "$0")/../assets" && pwd)
replay=$(cd "$(dirname "$replay")" && pwd)/$(basename "$replay")
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null ||
  { echo "replay_instructions.sh: needs valgrind (callgrind, callgrind_annotate)" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for _ in $(seq "$ticks"); do echo "72 75 29 19 32 30 57"; done >"$dir/drive.keys"

(cd "$assets" && valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
   "$replay" "$dir/drive.keys" >"$dir/frames.jsonl" 2>"$dir/valgrind.log") ||
  { tail -n 20 "$dir/valgrind.log" >&2; echo "replay_instructions.sh: the run failed" >&2; exit 2; }
frames=$(wc -l <"$dir/frames.jsonl")

# Inclusive counts; a function inlined into others shows on several lines,
# its own (the largest) holding them all.
callgrind_annotate --inclusive=yes --threshold=100 "$dir/callgrind.out" >"$dir/annotated.txt"
largest() { { grep -E "$1" "$dir/annotated.txt" || true; } | awk '{ gsub(",", "", $1); if ($1 + 0 > n) n = $1 + 0 } END { print n + 0 }'; }
frame_total=$(largest ':playFrame\(Match&, Controls const&, FrameObserver const&\) \[')
observer=$(largest ':\(anonymous namespace\)::onFrameDone\(')
[ "$frames" -gt 0 ] && [ "$frame_total" -gt 0 ] && [ "$observer" -gt 0 ] ||
  { echo "replay_instructions.sh: playFrame or onFrameDone not found in the profile" >&2; exit 2; }

awk -v frames="$frames" -v all="$frame_total" -v json="$observer" -v target="$target" 'BEGIN {
  game = (all - json) / frames; line = json / frames; ratio = all / (all - json)
  printf "frames                   %d\n", frames
  printf "game frame, instructions %.0f\n", game
  printf "JSON line, instructions  %.0f\n", line
  printf "frame with its line      %.0f\n", game + line
  printf "ratio                    %.3f (target at most %.2f)\n", ratio, target
  exit !(ratio <= target)
}'
