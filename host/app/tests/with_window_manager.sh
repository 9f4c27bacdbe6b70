#!/bin/sh
# Runs a command on the current X display with a window manager, so the windows' states are the
# window manager's answer and not only Qt's. Run inside xvfb-run.
set -u
/usr/bin/openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The manager announces itself on the root window once it manages windows.
i=0
while ! /usr/bin/xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1))
  if [ "$i" -gt 200 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "with_window_manager: openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$rc"
