#!/usr/bin/env bash
# png_memory.sh TOOL: the whole-process peak memory of `TOOL FILE` (the
# korvastrum-image program) on PNG files made to stress the chunk walk, each
# beside the file's size and its picture's pixel block:
#   many_chunks  a 1 x 1 grey picture followed by 4 million empty ancillary
#                chunks (45 MB, valid);
#   many_idat    a 1024 x 1024 grey picture of noise whose zlib stream is cut
#                into one-byte IDAT chunks (about 1 million of them, 13 MB);
#   photo_idat   the same picture in one IDAT chunk, for comparison.
# Peak memory is the maximum resident set size that GNU time reports.
set -euo pipefail
tool=${1:?usage: png_memory.sh PATH/TO/korvastrum-image}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" <<'EOF'
import random, struct, sys, zlib
out = sys.argv[1]
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
sig = b'\x89PNG\r\n\x1a\n'
def ihdr(w, h): return chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
with open(out + '/many_chunks.png', 'wb') as f:
    f.write(sig + ihdr(1, 1) + chunk(b'IDAT', zlib.compress(b'\x00\x09')))
    f.write(chunk(b'teXt', b'') * 4_000_000)
    f.write(chunk(b'IEND', b''))
random.seed(3)
rows = b''.join(b'\x00' + random.randbytes(1024) for _ in range(1024))
stream = zlib.compress(rows)
with open(out + '/many_idat.png', 'wb') as f:
    f.write(sig + ihdr(1024, 1024) + b''.join(chunk(b'IDAT', stream[i:i + 1]) for i in range(len(stream))))
    f.write(chunk(b'IEND', b''))
with open(out + '/photo_idat.png', 'wb') as f:
    f.write(sig + ihdr(1024, 1024) + chunk(b'IDAT', stream) + chunk(b'IEND', b''))
EOF
printf '%-12s %10s %12s %14s\n' file "file MB" "pixels MB" "peak RSS MB"
for name in many_chunks many_idat photo_idat; do
  file="$dir/$name.png"
  case $name in many_chunks) pixels=0.0;; *) pixels=4.2;; esac
  peak_kb=$( { /usr/bin/time -f '%M' "$tool" "$file" >/dev/null; } 2>&1 | tail -1)
  printf '%-12s %10.1f %12s %14.1f\n' "$name" "$(($(stat -c %s "$file") / 1000))e-3" "$pixels" "$((peak_kb))e-3"
done
