#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the service in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${KESTRINE_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

SERVICE="$(pwd)/$BUILD_DIR/src/service"
echo "run: starting the service in the foreground; it is the product's root daemon (Ctrl-C stops it)."
echo "run: it serves /tmp/Kestrine-service/ipc_service and logs under root's ~/Library/Logs/Kestrine/service/."
if [ "$(id -u)" -ne 0 ]; then
  echo "run: not root, so it runs through sudo."
  exec sudo "$SERVICE" "$@"
fi
exec "$SERVICE" "$@"
