#!/usr/bin/env bash
# Runs the browser tests: run.sh TEST_HOST_BINARY SCREENSHOT_DIR. Exits 77 (skipped) when the npm packages
# or Chromium are not installed; in CI (KESTRINE_CI=1), where scripts/test.sh installs both, it fails instead.
set -u
here=$(cd "$(dirname "$0")" && pwd)
missing() {
  if [ "${KESTRINE_CI:-0}" = 1 ]; then
    echo "$1: failing, CI (KESTRINE_CI=1) installs it" >&2
    exit 1
  fi
  echo "$1: skipping" >&2
  exit 77
}
if [ ! -d "$here/node_modules/playwright-core" ]; then
  missing "playwright-core not installed (npm ci in $here)"
fi
if [ ! -x /usr/bin/chromium ]; then
  missing "chromium not installed"
fi
cd "$here"
# One browser per test file; the files run side by side.
LAUNCHER_TEST_HOST="$1" LAUNCHER_SCREENSHOT_DIR="$2" exec node --test --test-reporter=tap --test-concurrency=4 ./*.test.mjs
