#!/usr/bin/env bash
# run_regression.sh TARGET DIR...: runs a fuzz target once over every file in
# the given folders (no mutation). Folders that do not exist are left out;
# when none exists the run reports itself skipped (status 77).
set -u
target=$1; shift
dirs=()
for d in "$@"; do
  [ -d "$d" ] && dirs+=("$d")
done
if [ ${#dirs[@]} -eq 0 ]; then
  echo "no seed folder present, skipped: $*"
  exit 77
fi
files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(find "${dirs[@]}" -type f -print0 | sort -z)
echo "running $(basename "$target") over ${#files[@]} files"
exec "$target" -runs=1 "${files[@]}"
