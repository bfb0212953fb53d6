# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The result is a statically linked DorvPCE.exe that needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DORV_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${DORV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DORV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DORV_MINGW}-windres)
# The libraries tools/build-win-deps.sh cross-builds into the build folder
# come first, then Debian's mingw-w64 packages (zlib).
if(NOT DORV_WIN_DEPS)
  set(DORV_WIN_DEPS ${CMAKE_BINARY_DIR}/deps/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH ${DORV_WIN_DEPS} /usr/${DORV_MINGW})
# Only those are searched, so the optional libraries are looked for by
# default: the build machine's own are never taken.
set(DORV_TARGET_LIBRARIES_ONLY ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc, winpthread or zlib DLL at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# GCC 12 for mingw reports false -Warray-bounds and -Wstringop-overread
# warnings inside inlined
# std::vector copies of the tests.
set(CMAKE_CXX_FLAGS_INIT "-Wno-array-bounds -Wno-stringop-overread")

# No Google Benchmark for the target.
set(DORV_BENCH OFF CACHE BOOL "Build the benchmark")

# GoogleTest is built for the target from Debian's googletest sources.
set(DORV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")

# Test programs run under Wine, in a Wine prefix of the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-test.sh ${CMAKE_BINARY_DIR}/wineprefix)
