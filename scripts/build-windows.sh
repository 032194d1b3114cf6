#!/usr/bin/env bash
# Cross-builds the Windows executable build-windows/bin/kavrin.exe with Debian's mingw-w64:
# installs what is missing, builds (or reuses) the sysroot of libraries Debian has no mingw
# build of, then the project. With --tests the Windows test programs are built too.
# Jobs: KAVRIN_JOBS, else the number of processors.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libtomlplusplus-dev libboost-dev libcpp-httplib-dev)
scripts/install-missing.sh "${packages[@]}"

start=$(date +%s)
sysroot=$(scripts/windows-sysroot.sh)
echo "build-windows: sysroot $sysroot ($(( $(date +%s) - start )) s)" >&2

jobs=${KAVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
# A new sysroot (new source versions) needs a fresh configure: the old one is cached.
if [ -f build-windows/CMakeCache.txt ] &&
  ! grep -qx "KAVRIN_WIN_SYSROOT:UNINITIALIZED=$sysroot\|KAVRIN_WIN_SYSROOT:PATH=$sysroot" build-windows/CMakeCache.txt; then
  rm -f build-windows/CMakeCache.txt
fi
start=$(date +%s)
# KAVRIN_UNITY_BATCH_SIZE: how many sources a unity batch holds (CI: 0, a whole target).
batch=()
[ -z "${KAVRIN_UNITY_BATCH_SIZE:-}" ] || batch=(-DKAVRIN_UNITY_BATCH_SIZE="$KAVRIN_UNITY_BATCH_SIZE")
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${batch[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DKAVRIN_WIN_SYSROOT="$sysroot" \
  -DKAVRIN_BUILD_TESTS=$with_tests -DKAVRIN_BUILD_BENCH=OFF >/dev/null
if [ "$with_tests" = ON ]; then
  cmake --build build-windows -j "$jobs" >&2
else
  cmake --build build-windows -j "$jobs" --target kavrin >&2
fi
echo "build-windows: built build-windows/bin/kavrin.exe ($(( $(date +%s) - start )) s)" >&2
