#!/usr/bin/env bash
# run_random_play.sh REPLAY SOURCE_DIR: plays the random-play key script
# (random_play.py, fixed seed) with korvastrum-replay in a folder holding the
# sprite files and checks that the run covers all six round outcomes and many
# rounds and ends with status 0.
set -uo pipefail
replay=$1 top=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/korvastrum-play.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top"/assets/*.bmp "$work"/
python3 "$top/tests/hardening/random_play.py" --seed 1 --ticks 6000 "$work/play.txt" || exit 1
(cd "$work" && "$replay" play.txt >frames.json)
status=$?
if [ $status -ne 0 ]; then
  echo "korvastrum-replay ended with status $status"
  exit 1
fi
python3 "$top/tests/hardening/check_outcomes.py" --min-rounds 50 --min-frames 4000 <"$work/frames.json"
