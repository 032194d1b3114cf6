#!/bin/sh
# find_and_click and click_text asked for each marked word of two pages (paragraphs, columns) in a
# headed chromium on a private Xvfb (1280x800) with openbox:
#   bench/desktop/find_hits.sh BUILD_DIR [ROUNDS] [launched]
# ("launched": in the window the browser tool opens itself, as large as the browser makes it)
set -e
bin="${1:-build}/bin"
. "$(dirname "$0")/private_display.sh"
"$bin/bench_desktop_find_hits" "${2:-1}" ${3:+"$3"}
