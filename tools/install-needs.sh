#!/usr/bin/env bash
# Installs with apt-get whatever this machine lacks (Debian 12) for one job:
#   tool     build the tool itself, with its optional fast libraries
#   tests    tool + the test command (tools/run-tests.sh) and the benchmark
#   windows  the Windows cross build and Wine (tools/run-windows-tests.sh)
#   fuzz     the libFuzzer build (tools/fuzz.sh)
#   all      everything CI runs
# Several jobs may be named at once. Nothing is downloaded from elsewhere.
set -euo pipefail

# Every package the project uses, in one table: job, Debian package, and how
# to see that it is already there (a command on PATH, or a file or glob).
# Add a new dependency here, with its reason in doc/testing.md.
NEEDS='
tool     cmake                         cmd:cmake
tool     g++                           cmd:g++
tool     make                          cmd:make
tool     zlib1g-dev                    file:/usr/include/zlib.h
tool     libisal-dev                   file:/usr/include/isa-l/crc.h
tool     libdeflate-dev                file:/usr/include/libdeflate.h
tool     libarchive-dev                file:/usr/include/archive.h
tool     liblzma-dev                   file:/usr/include/lzma.h
tests    libgtest-dev                  file:/usr/include/gtest/gtest.h
tests    libbenchmark-dev              file:/usr/include/benchmark/benchmark.h
tests    zip                           cmd:zip
tests    unar                          cmd:unar
tests    7zip                          cmd:7zz
tests    util-linux                    cmd:unshare
tests    strace                        cmd:strace
tests    groff-base                    cmd:groff
windows  g++-mingw-w64-x86-64-posix    cmd:x86_64-w64-mingw32-g++-posix
windows  libz-mingw-w64-dev            file:/usr/x86_64-w64-mingw32/lib/libz.a
windows  googletest                    file:/usr/src/googletest/CMakeLists.txt
windows  wine                          cmd:wine
windows  wine64                        file:/usr/lib/wine/wine64
windows  dpkg-dev                      cmd:dpkg-source
windows  nasm                          cmd:nasm
fuzz     clang                         cmd:clang++
fuzz     libclang-rt-14-dev            file:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a
'

usage() {
  echo "usage: $0 tool|tests|windows|fuzz|all ..." >&2
  exit 2
}
[ $# -gt 0 ] || usage

want=" "
for job in "$@"; do
  case "$job" in
    tool) want+="tool " ;;
    tests) want+="tool tests " ;;
    windows) want+="tool tests windows " ;;
    fuzz) want+="tool tests fuzz " ;;
    all) want+="tool tests windows fuzz " ;;
    *) usage ;;
  esac
done

present() {
  case "$1" in
    cmd:*) command -v "${1#cmd:}" >/dev/null 2>&1 ;;
    file:*) compgen -G "${1#file:}" >/dev/null ;;
  esac
}

missing=()
while read -r job package probe; do
  [ -n "$job" ] || continue
  case "$want" in *" $job "*) ;; *) continue ;; esac
  present "$probe" || missing+=("$package")
done <<<"$NEEDS"

[ ${#missing[@]} -gt 0 ] || exit 0
echo "Installing: ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root or install sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# The package lists first: on a fresh machine they are empty.
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
