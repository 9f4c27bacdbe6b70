#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the service in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${KESTRINE_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ -x "$BUILD_DIR/src/service" ]; then
  exec "$BUILD_DIR/src/service" "$@"
fi
echo "run: build finished; the service program is not part of this build yet, so nothing runs."
