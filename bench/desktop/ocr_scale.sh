#!/bin/sh
# Found words on a fixture screen before and after enlarging it for recognition:
#   bench/desktop/ocr_scale.sh BUILD_DIR [RUNS]
# A private Xvfb (1280x800) with openbox shows lines of text at screen sizes: a 16 pt
# terminal line, small interface text, and Chinese at 20 and 40 pixels.
set -e
bin="${1:-build}/bin"
runs="${2:-3}"
. "$(dirname "$0")/private_display.sh"
show() {  # y size font text
  "$bin/x_fixture" --title "w$1" --x 20 --y "$1" --size "$2" --font "$3" --text "$4" >/dev/null &
  bench_pids="$bench_pids $!"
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
