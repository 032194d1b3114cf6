#!/bin/sh
# Desktop benchmarks on a private Xvfb (1280x800) with openbox and a window of text:
#   bench/desktop/run.sh BUILD_DIR [N]
# Prints N fresh-process module loads and first screenshots, then the Google Benchmark table,
# then the OCR benchmark again beside one busy loop per processor: an OCR call should take
# about the time of the processor share it gets, not many times more.
set -e
bin="${1:-build}/bin"
n="${2:-5}"
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
xvfb=$!
busy=""
trap 'kill $busy $wm $fixture $xvfb 2>/dev/null; rm -f "$fd_file"' EXIT
i=0
while [ ! -s "$fd_file" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
export DISPLAY=":$(cat "$fd_file")"
openbox --sm-disable 2>/dev/null &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || [ $i -ge 100 ]; do
  sleep 0.1; i=$((i + 1))
done
"$bin/x_fixture" --title "Bench" --text "Login Signup 登录 注册" >/dev/null &
fixture=$!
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
  busy="$busy $!"
  i=$((i + 1))
done
"$bin/bench_desktop" --benchmark_filter=Ocr
