#!/usr/bin/env bash
# Runs the browser tests: run.sh TEST_HOST_BINARY SCREENSHOT_DIR. Exits 77 (skipped) when the npm packages
# or Chromium are not installed (scripts/test.sh installs both).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core not installed (npm ci in $here): skipping" >&2
  exit 77
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "chromium not installed: skipping" >&2
  exit 77
fi
cd "$here"
# One browser per test file; the files run side by side.
LAUNCHER_TEST_HOST="$1" LAUNCHER_SCREENSHOT_DIR="$2" exec node --test --test-reporter=tap --test-concurrency=4 ./*.test.mjs
