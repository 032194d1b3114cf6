#!/bin/sh
# Found words on a fixture screen before and after enlarging it for recognition:
#   bench/desktop/ocr_scale.sh BUILD_DIR [RUNS]
# A private Xvfb (1280x800) with openbox shows lines of text at screen sizes: a 16 pt
# terminal line, small interface text, and Chinese at 20 and 40 pixels.
set -e
bin="${1:-build}/bin"
runs="${2:-3}"
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
xvfb=$!
pids=""
trap 'kill $pids $wm $xvfb 2>/dev/null; rm -f "$fd_file"' EXIT
i=0
while [ ! -s "$fd_file" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
export DISPLAY=":$(cat "$fd_file")"
openbox --sm-disable 2>/dev/null &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || [ $i -ge 100 ]; do
  sleep 0.1; i=$((i + 1))
done
show() {  # y size font text
  "$bin/x_fixture" --title "w$1" --x 20 --y "$1" --size "$2" --font "$3" --text "$4" >/dev/null &
  pids="$pids $!"
}
show 20 21 "DejaVu Sans Mono" "root@build:~/src# make -j3 install"
show 140 13 "DejaVu Sans" "Settings Profile Notifications Logout Help"
show 230 11 "DejaVu Sans" "Version history released yesterday afternoon"
show 310 20 "Noto Sans CJK SC" "设置 帮助 文件 编辑"
show 420 40 "Noto Sans CJK SC" "登录 注册 搜索 退出"
sleep 2
"$bin/bench_desktop_ocr_scale" "$runs" root@build:~/src# make -j3 install \
  Settings Profile Notifications Logout Help Version history released yesterday afternoon \
  设置 帮助 文件 编辑 登录 注册 搜索 退出
