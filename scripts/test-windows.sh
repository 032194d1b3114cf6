#!/usr/bin/env bash
# The Windows job: cross-builds kavrin.exe and the Windows unit suites
# (scripts/build-windows.sh --tests), then runs them under wine in a prefix of this job's own,
# with one wine server kept alive for the whole run. The end-to-end table is a Linux test
# program (test_windows_exe) that drives kavrin.exe under wine against the in-process
# scripted model service. Times of each step go to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KAVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}

t0=$(date +%s)
scripts/build-windows.sh --tests
t1=$(date +%s)

# The driver is part of the Linux build.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "$jobs" --target test_windows_exe >&2
t2=$(date +%s)

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-wine.XXXXXX")
export WINEPREFIX="$prefix/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# The desktop suite draws windows and reads the screen: without a display, an X server of the
# job's own, which names its display once it accepts clients.
if [ -z "${DISPLAY:-}" ]; then
  mkfifo "$prefix/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$prefix/display" 2>/dev/null &
  xvfb_pid=$!
  read -r -t 60 display_number <"$prefix/display"
  export DISPLAY=":$display_number"
fi
wineboot -i >/dev/null 2>&1
wineserver -w
# A persistent server stays up between the runs, so no start pays for one.
wineserver -p

# The unit suites of the areas that need no Linux program: build-windows/wine_suites.txt lists
# each program with its filter (what it leaves out, and why, is in tests/CMakeLists.txt). A
# program that dies under wine prints no summary line: that fails the job as a failed test does.
failed=()
while read -r exe filter; do
  echo "test-windows: $exe" >&2
  log="$prefix/$exe.log"
  status=0
  wine "build-windows/bin/$exe" --gtest_brief=1 --gtest_filter="$filter" </dev/null >"$log" 2>&1 ||
    status=$?
  cat "$log"
  if [ "$status" != 0 ] || ! grep -q '^\[==========\] .* ran\.' "$log"; then
    failed+=("$exe")
  fi
done < build-windows/wine_suites.txt
if [ ${#failed[@]} -gt 0 ]; then
  echo "test-windows: failed under wine: ${failed[*]}" >&2
  exit 1
fi

export KAVRIN_WINDOWS_EXE="$root/build-windows/bin/kavrin.exe"
build/bin/test_windows_exe
t3=$(date +%s)
echo "test-windows: cross build $((t1 - t0)) s, driver build $((t2 - t1)) s, wine tests $((t3 - t2)) s" >&2
