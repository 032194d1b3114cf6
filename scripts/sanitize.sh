#!/usr/bin/env bash
# Builds the unit test programs with AddressSanitizer and UndefinedBehaviorSanitizer in
# ./build-sanitize (apart from ./build) and runs them through CTest; any finding fails the run.
#   scripts/sanitize.sh [ctest arguments...]
# Needs what scripts/setup.sh --tests installs. KAVRIN_JOBS sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${KAVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f build-sanitize/build.ninja ]; then
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVRIN_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >&2
fi
targets=()
for f in tests/unit/*/CMakeLists.txt; do
  name=$(sed -n 's/^kavrin_add_test(\([a-z_0-9]*\).*/\1/p' "$f" | head -n 1)
  [ -n "$name" ] && targets+=("test_$name")
done
cmake --build build-sanitize -j "$jobs" --target kavrin "${targets[@]}" >&2
cd build-sanitize
# Leaks are reported too; module handles and process-long singletons stay reachable.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest -L unit --output-on-failure -j "$jobs" "$@"
