#!/usr/bin/env bash
# Cross-builds the static libraries of the Windows build for mingw-w64 from
# Debian's source packages: build-win-deps.sh [BUILD_FOLDER] (default
# build-win). Each library is built once per build folder, into
# BUILD_FOLDER/deps/prefix, where cmake/mingw-w64.cmake looks for them; a
# library is built again only when its line or its build function changes.
#
# The sources come from `apt-get source` through a private apt state in
# BUILD_FOLDER/deps/apt: deb-src entries for the Debian archive this machine
# already uses, so the libraries are the ones Debian ships and nothing on
# the machine's own apt set-up is changed. Needs dpkg-dev (dpkg-source),
# cmake, mingw-w64 and nasm (ISA-L's assembly).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-win}")
deps=$build/deps
prefix=$deps/prefix
jobs=${DORV_JOBS:-$(nproc 2>/dev/null || echo 2)}
host=x86_64-w64-mingw32
cc=$host-gcc-posix

# One line per library, in build order (a library after those it needs):
#   name  source-package  way [arguments...]
# way is `cmake` (configure with the project's mingw-w64 toolchain and these
# arguments, build, install) or the name of a function below that builds
# and installs from the unpacked source folder (the current folder).
libraries=(
  # bzip2: the BZip2 method of 7z archives.
  "bzip2   bzip2       build_bzip2"
  # liblzma: LZMA and LZMA2, most 7z archives. No command-line tools.
  "lzma    xz-utils    cmake -DHAVE_GETOPT_LONG=OFF -DBUILD_TESTING=OFF"
  "deflate libdeflate  build_libdeflate"
  "isal    libisal     build_isal"
  "archive libarchive  build_libarchive"
)

# bzip2 ships a Makefile for its own platform only: the library is its seven
# C files. BZ_EXPORT makes bzlib.h declare functions, not the pointers of a
# DLL loaded at run time (libarchive is built with it too).
build_bzip2() {
  local objects=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $cc -O2 -DBZ_EXPORT -c $f.c -o $f.o
    objects+=($f.o)
  done
  $host-ar rcs libbz2.a "${objects[@]}"
  install -D -m644 libbz2.a "$prefix/lib/libbz2.a"
  install -D -m644 bzlib.h "$prefix/include/bzlib.h"
}

# libdeflate 1.14 builds with its Makefile, which names a mingw static
# library libdeflatestatic.lib.
build_libdeflate() {
  make -s -j"$jobs" CC="$cc" AR="$host-ar" libdeflatestatic.lib
  install -D -m644 libdeflatestatic.lib "$prefix/lib/libdeflate.a"
  install -D -m644 libdeflate.h "$prefix/include/libdeflate.h"
}

# ISA-L's own Makefile for mingw; only its CRC functions are used.
build_isal() {
  make -s -j"$jobs" -f Makefile.unx arch=mingw AS=nasm CC="$cc" AR="$host-ar" units=crc lib
  install -D -m644 bin/isa-l.a "$prefix/lib/libisal.a"
  mkdir -p "$prefix/include/isa-l"
  install -m644 include/*.h "$prefix/include/isa-l/"
}

# libarchive with the formats' libraries built above and Windows' own
# conversions of names (no iconv); only the static library.
build_libarchive() {
  local off=()
  for o in OPENSSL LIBB2 LZ4 LZO ZSTD LIBXML2 EXPAT PCREPOSIX LIBGCC CNG MBEDTLS NETTLE \
           TAR CPIO CAT XATTR ACL ICONV TEST WERROR; do
    off+=(-DENABLE_$o=OFF)
  done
  configure_cmake "${off[@]}" -DPOSIX_REGEX_LIB=NONE -DENABLE_LZMA=ON -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DCMAKE_C_FLAGS=-DBZ_EXPORT
  cmake --build _build -j "$jobs" --target archive_static >/dev/null
  install -D -m644 _build/libarchive/libarchive_static.a "$prefix/lib/libarchive.a"
  install -m644 libarchive/archive.h libarchive/archive_entry.h "$prefix/include/"
}

configure_cmake() {
  cmake -S . -B _build -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DDORV_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

build_cmake() {
  configure_cmake "$@"
  cmake --build _build -j "$jobs" >/dev/null
  cmake --install _build >/dev/null
}

# --- apt-get source through a private apt state ---------------------------

apt_dir=$deps/apt
apt_opts=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
# As root, apt fetches as its own user, which cannot write here.
[ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

# deb-src entries for every Debian entry of the machine's apt sources (the
# deb822 .sources files and the one-line .list form), nothing else.
apt_ready=
prepare_apt() {
  [ -n "$apt_ready" ] && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  local out=$apt_dir/sources.list.d/debian-src
  : >"$out.sources"
  : >"$out.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled: *no/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$out.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]].*debian.*\)$/deb-src\1/p' "$f" >>"$out.list"
  done
  if [ ! -s "$out.sources" ] && [ ! -s "$out.list" ]; then
    echo "build-win-deps: no Debian archive in /etc/apt to take the sources from" >&2
    exit 1
  fi
  apt-get "${apt_opts[@]}" update >"$deps/apt-update.log" 2>&1 || {
    cat "$deps/apt-update.log" >&2
    exit 1
  }
  apt_ready=1
}

# Unpacks the source package into $deps/src/<package> (the newest version
# the archive has; an older one where a mirror lacks the newest files).
fetch_source() {
  local package=$1 folder=$deps/src/$package
  [ -f "$folder/.unpacked" ] && return
  prepare_apt
  rm -rf "$deps/fetch" "$folder"
  mkdir -p "$deps/fetch" "$deps/src"
  local versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$package" | awk -v p="$package" '$1 == "Package:" { take = ($2 == p) } take && $1 == "Version:" { print $2 }' |
             sort -u | sort -r -V)
  if [ -z "$versions" ]; then
    echo "build-win-deps: Debian has no source package $package" >&2
    exit 1
  fi
  local version
  for version in $versions; do
    if (cd "$deps/fetch" && apt-get "${apt_opts[@]}" source "$package=$version" >"$deps/fetch.log" 2>&1); then
      local unpacked
      unpacked=$(find "$deps/fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      mv "$unpacked" "$folder"
      echo "$version" >"$folder/.unpacked"
      rm -rf "$deps/fetch"
      return
    fi
    rm -rf "$deps/fetch"
    mkdir -p "$deps/fetch"
  done
  cat "$deps/fetch.log" >&2
  echo "build-win-deps: could not fetch the source package $package" >&2
  exit 1
}

mkdir -p "$prefix/.built"
for line in "${libraries[@]}"; do
  read -r name package way args <<<"$line"
  # What the library was built by: its line and its build function.
  recipe="$line"$'\n'"$(declare -f "$way" configure_cmake build_cmake || true)"
  stamp=$prefix/.built/$name
  if [ -f "$stamp" ] && [ "$(tail -n +2 "$stamp")" = "$recipe" ]; then continue; fi
  fetch_source "$package"
  version=$(cat "$deps/src/$package/.unpacked")
  echo "build-win-deps: $name from $package $version"
  started=$SECONDS
  # Not part of a || list, so that the first failing command ends it.
  set +e
  (
    set -e
    cd "$deps/src/$package"
    rm -rf _build
    if [ "$way" = cmake ]; then
      # shellcheck disable=SC2086
      build_cmake $args
    else
      "$way"
    fi
  ) >"$deps/$name.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    tail -n 40 "$deps/$name.log" >&2
    echo "build-win-deps: building $name failed (the whole log: $deps/$name.log)" >&2
    exit 1
  fi
  printf '%s %s\n%s\n' "$package" "$version" "$recipe" >"$stamp"
  echo "build-win-deps: $name done in $((SECONDS - started)) s"
done
