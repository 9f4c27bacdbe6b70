#!/usr/bin/env bash
# Installs what is missing, builds the release configuration, starts the service in the background
# and, with a display, Kestrine's main window in the foreground; without one, the service runs in
# the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${KESTRINE_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

SERVICE="$(pwd)/$BUILD_DIR/src/service"
WINDOW="$(pwd)/$BUILD_DIR/host/app/kestrine"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  echo "run: not root, so the service runs through sudo."
  SUDO=(sudo)
fi
echo "run: the service is the product's root daemon; it serves /tmp/Kestrine-service/ipc_service and"
echo "run: logs under root's ~/Library/Logs/Kestrine/service/."

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display (\$DISPLAY is not set): running the service in the foreground (Ctrl-C stops it)."
  echo "run: to see the main window without a desktop, run in another shell:"
  echo "run:   xvfb-run -a -s '-screen 0 1920x1080x24' $WINDOW"
  echo "run: (or start Xvfb :99, export DISPLAY=:99 and run this script again)."
  exec "${SUDO[@]}" "$SERVICE" "$@"
fi

if [ ${#SUDO[@]} -gt 0 ]; then sudo -v; fi
CONSOLE="$(pwd)/$BUILD_DIR/service.console.log"
"${SUDO[@]}" "$SERVICE" "$@" >"$CONSOLE" 2>&1 &
SERVICE_PID=$!
stop_service() {
  if kill -0 "$SERVICE_PID" 2>/dev/null; then
    echo "run: stopping the service."
    "${SUDO[@]}" kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
}
trap stop_service EXIT
echo "run: service started in the background (pid $SERVICE_PID, console output in $CONSOLE)."
echo "run: opening Kestrine's main window with the stand-in core; closing it stops the service."
"$WINDOW" || echo "run: the window ended with status $?."
