#!/usr/bin/env bash
# Cross-builds DorvPCE.exe and its tests for Windows with mingw-w64 in
# build-win/ and runs the tests under Wine. Then compares the Linux and the
# Windows executable over one collection (needs the POSIX build in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${DORV_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash tools/install-needs.sh windows
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all

# The static libraries of the Windows build (libarchive and the rest), made
# once per build folder from Debian's sources.
bash tools/build-win-deps.sh build-win
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DDORV_WERROR=ON -DDORV_TESTS=ON -DDORV_BENCH=OFF >/dev/null
# One Wine prefix per build folder, made once. The null display driver lets
# the information box exist without a screen, so tests can press its OK.
if [ ! -f "$WINEPREFIX/.dorv-prefix-2" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # As on Windows, a name that begins with "." is not hidden.
  wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1
  # A crash ends the program with a backtrace instead of waiting in a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.dorv-prefix-2"
fi
# Keep one Wine server for the whole run instead of one per test.
wineserver -p >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
cmake --build build-win -j "$jobs"
# 7zz runs on Linux only: the Linux tests that make 7z archives keep them in
# build-win/7z-archives, and the same tests under Wine read them there.
rm -rf build-win/7z-archives
if [ -x build/tests/e2e_tests ]; then
  DORV_7Z_ARCHIVES="$PWD/build-win/7z-archives" ctest --test-dir build -j "$jobs" \
    -R '^(LibarchiveReader|SevenZipScan|SevenZipRun|SevenZipDirectory|DatRun|Trust|FixRun)\.' >build-win/7z-archives.log 2>&1 || {
    cat build-win/7z-archives.log
    exit 1
  }
fi
export DORV_7Z_ARCHIVES="$PWD/build-win/7z-archives"
# A test runs a second time only when its first run failed: Wine on a
# loaded machine now and then fails to start a program at all.
ctest --test-dir build-win --output-on-failure -j "$jobs" --repeat until-pass:2

if [ -x build/tests/e2e_tests ]; then
  DORV_WINDOWS_BUILD="$PWD/build-win" ctest --test-dir build --output-on-failure -R '^(SameOutput|WindowsRun)\.'
fi
