# Sourced by the desktop benchmark scripts: starts a private Xvfb (1280x800) with openbox, sets
# DISPLAY, and stops both (and every pid added to $bench_pids) when the script exits.
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" 2>/dev/null &
bench_pids="$!"
trap 'kill $bench_pids 2>/dev/null; rm -f "$fd_file"' EXIT
i=0
while [ ! -s "$fd_file" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
export DISPLAY=":$(cat "$fd_file")"
openbox --sm-disable 2>/dev/null &
bench_pids="$bench_pids $!"
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || [ $i -ge 100 ]; do
  sleep 0.1; i=$((i + 1))
done
