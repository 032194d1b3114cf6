#!/bin/sh
# Desktop benchmarks on a private Xvfb (1280x800) with openbox and a window of text:
#   bench/desktop/run.sh BUILD_DIR [N]
# Prints N fresh-process module loads and first screenshots, then the Google Benchmark table,
# then the OCR benchmark again beside one busy loop per processor: an OCR call should take
# about the time of the processor share it gets, not many times more.
set -e
bin="${1:-build}/bin"
n="${2:-5}"
. "$(dirname "$0")/private_display.sh"
"$bin/x_fixture" --title "Bench" --text "Login Signup 登录 注册" >/dev/null &
bench_pids="$bench_pids $!"
sleep 1
i=0
while [ "$i" -lt "$n" ]; do
  "$bin/bench_desktop_first_load"
  i=$((i + 1))
done
env -u DISPLAY "$bin/bench_desktop_first_load"
"$bin/bench_desktop"
echo "OCR beside $(nproc) busy loops:"
i=0
while [ "$i" -lt "$(nproc)" ]; do
  sh -c 'while :; do :; done' &
  bench_pids="$bench_pids $!"
  i=$((i + 1))
done
"$bin/bench_desktop" --benchmark_filter=Ocr
