#!/usr/bin/env bash
# Runs a window test on a private Xvfb display; exits 77 (skipped) only when no display can be made.
# In CI (KESTRINE_CI=1), which installs Xvfb, a display that cannot be made fails the test instead.
set -u
in_ci() { [ "${KESTRINE_CI:-0}" = 1 ]; }
if [ -n "${DISPLAY:-}" ] && [ "${LAUNCHER_FORCE_XVFB:-1}" = "0" ]; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  if in_ci; then
    echo "xvfb-run not installed: failing, CI (KESTRINE_CI=1) installs it" >&2
    exit 1
  fi
  echo "xvfb-run not installed: skipping" >&2
  exit 77
fi
# Software rendering: there is no GPU under Xvfb.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
status=$?
if [ $status -eq 77 ]; then
  if in_ci; then
    echo "no display could be made: failing, CI (KESTRINE_CI=1) has Xvfb" >&2
    exit 1
  fi
  echo "no display could be made: skipping" >&2
fi
exit $status
