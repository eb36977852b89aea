#!/usr/bin/env bash
# wasm_deps.sh PREFIX: builds zlib and libjpeg (library version 62) for
# WebAssembly from Debian's source packages and installs their headers and
# static libraries into PREFIX/include and PREFIX/lib.
#
# The sources come through `apt-get source` with a private deb-src list made
# from the machine's own apt sources (the system's apt set-up is not touched).
# The versions are pinned; when the archive no longer has a pinned version,
# whatever version it has is built instead, and the script says so.
#
# A build already in PREFIX (its stamp names the same version) is kept:
# nothing is fetched again between local runs. Needs emcc, emcmake, cmake,
# apt-get and dpkg-source (dpkg-dev). Exits non-zero with a message when a
# step fails.
set -euo pipefail

prefix=${1:?usage: wasm_deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work="$prefix/work"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

ZLIB_PIN=1:1.2.13.dfsg-1
JPEG_PIN=1:2.1.5-2

say() { echo "wasm deps: $*"; }
die() { echo "wasm deps: $*" >&2; exit 1; }

for tool in emcc emar emcmake cmake apt-get dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing"
done

# --- A private apt set-up that knows the machine's archives as deb-src -------

apt_dir="$work/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root"
          -o "Debug::NoLocking=1")

# The machine's "deb" entries, both one-line and deb822 forms, as "deb-src".
write_source_list() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" >>"$apt_dir/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Stanzas are separated by blank lines; keep those of type deb, retyped.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ || /(^|\n)Types:[[:space:]]*deb([[:space:]]|$)/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
      "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  grep -rqs 'deb-src\|Types: deb-src' "$apt_dir/sources.list" "$apt_dir/sources.list.d" ||
    die "the machine's apt sources name no Debian archive to take source packages from"
}

apt_ready=false
apt_update() {
  $apt_ready && return 0
  write_source_list
  say "reading the source package lists"
  apt-get "${apt_opts[@]}" -qq update || die "apt-get update of the source lists failed"
  apt_ready=true
}

# Every version of source package $1 the archives list, newest first.
archive_versions() {
  local listing
  listing=$(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null || true)
  sed -n 's/^Version: //p' <<<"$listing" | sort -rVu
}

# Unpacks source package $1 into $work/src, version $2 when the archives have
# it, else the newest version that can be fetched; sets source_version and
# source_dir.
fetch_source() {
  local package=$1 pin=$2 versions version
  apt_update
  versions=$(archive_versions "$package")
  [ -n "$versions" ] || die "the archives have no source package $package"
  if grep -qxF "$pin" <<<"$versions"; then
    versions=$pin
  else
    say "$package $pin is gone from the archive; building the newest version there instead"
  fi
  for version in $versions; do
    source_version=$version
    # No colon in the path: make cannot build files under one.
    source_dir="$work/src/$package-${version//:/_}"
    [ -d "$source_dir" ] && return 0
    rm -rf "$work/src/tmp" && mkdir -p "$work/src/tmp"
    if (cd "$work/src/tmp" && apt-get "${apt_opts[@]}" -qq source "$package=$version" >"$work/src/$package.log" 2>&1); then
      local unpacked
      unpacked=$(find "$work/src/tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      [ -n "$unpacked" ] || die "apt-get source $package=$version unpacked nothing"
      mv "$unpacked" "$source_dir"
      rm -rf "$work/src/tmp"
      return 0
    fi
    say "apt-get source $package=$version failed: $(grep -m1 '^E:' "$work/src/$package.log" || tail -n 1 "$work/src/$package.log")"
  done
  die "no version of source package $package could be fetched"
}

stamp_of() { cat "$prefix/$1.stamp" 2>/dev/null || true; }

# A library counts as built when its stamp (the version built) and its
# archive are both there.
built_already() { [ -n "$(stamp_of "$1")" ] && [ -f "$prefix/lib/$2" ]; }

# --- zlib --------------------------------------------------------------------

build_zlib() {
  if built_already zlib libz.a; then say "zlib $(stamp_of zlib) already built"; return; fi
  fetch_source zlib "$ZLIB_PIN"
  local version=$source_version dir=$source_dir
  say "building zlib $version"
  local out="$work/build/zlib"
  rm -rf "$out" && mkdir -p "$out" "$prefix/include" "$prefix/lib"
  local sources=(adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
  local name
  for name in "${sources[@]}"; do
    emcc -O2 -c "$dir/$name.c" -I"$dir" -o "$out/$name.o" || die "compiling zlib's $name.c failed"
  done
  emar rcs "$prefix/lib/libz.a" "$out"/*.o || die "archiving zlib failed"
  cp "$dir/zlib.h" "$dir/zconf.h" "$prefix/include/"
  echo "$version" >"$prefix/zlib.stamp"
}

# --- libjpeg-turbo (libjpeg API, library version 62) -------------------------

build_jpeg() {
  if built_already libjpeg-turbo libjpeg.a; then
    say "libjpeg-turbo $(stamp_of libjpeg-turbo) already built"; return
  fi
  fetch_source libjpeg-turbo "$JPEG_PIN"
  local version=$source_version dir=$source_dir
  say "building libjpeg-turbo $version"
  local out="$work/build/libjpeg-turbo"
  rm -rf "$out"
  # No SIMD for wasm; the type-size checks cannot run a wasm program, so their
  # answers (wasm32: 4-byte size_t and long) are given.
  emcmake cmake -S "$dir" -B "$out" -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_SHARED=0 -DENABLE_STATIC=1 -DWITH_SIMD=0 -DWITH_TURBOJPEG=0 -DWITH_JPEG8=0 \
    -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 \
    >"$out.log" 2>&1 || { tail -n 30 "$out.log" >&2; die "configuring libjpeg-turbo failed"; }
  cmake --build "$out" -j"$jobs" --target jpeg-static >>"$out.log" 2>&1 ||
    { tail -n 30 "$out.log" >&2; die "building libjpeg-turbo failed"; }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$out/libjpeg.a" "$prefix/lib/libjpeg.a"
  cp "$dir/jpeglib.h" "$dir/jmorecfg.h" "$dir/jerror.h" "$out/jconfig.h" "$prefix/include/"
  grep -q 'JPEG_LIB_VERSION[[:space:]]*62' "$prefix/include/jconfig.h" ||
    die "libjpeg-turbo $version does not give library version 62"
  echo "$version" >"$prefix/libjpeg-turbo.stamp"
}

build_zlib
build_jpeg
say "ready in $prefix"
