#!/bin/bash
# A sandbox root for the update chain: an installed bundle whose service and agent run under the
# stand-in launchctl, and new bundles or disk images to update to. Sourced by the bats suite;
# run as "sandbox.sh <sandbox dir> <command> [arguments]" by the other tests.

sandbox_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
app=Kestrine

sandbox_init() {
  sandbox=$1
  tools="$sandbox/tools"
  state="$sandbox/state"
  ipc_root="$sandbox/ipc"
  bundle="$sandbox/Applications/$app.app"
  daemon_plist="$sandbox/LaunchDaemons/com.morvale.${app}_service.plist"
  agent_plist="$sandbox/LaunchAgents/com.morvale.${app}_server.plist"
  marker="$sandbox/var/root/.kestrineupdate_failed"
  mkdir -p "$tools" "$state" "$ipc_root" "$sandbox/Applications" "$sandbox/tmp" "$sandbox/LaunchDaemons" \
    "$sandbox/LaunchAgents" "$sandbox/var/root"
  cp "$sandbox_here/tools/"* "$tools/"
}

# make_bundle <bundle path> <version> <service behaviour> [bundle identifier]
make_bundle() {
  mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources"
  cat >"$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>${4:-com.morvale.kestrine}</string>
  <key>CFBundleShortVersionString</key><string>$2</string>
</dict>
</plist>
PLIST
  local settings="SETTINGS = {\"mode\": \"$3\", \"version\": \"$2\", \"bundle\": \"$bundle\", \"app\": \"$app\", \"ipc_root\": \"$ipc_root\", \"daemon_plist\": \"$daemon_plist\", \"agent_plist\": \"$agent_plist\"}"
  sed "s|^SETTINGS = {}\$|$settings|" "$sandbox_here/fake_program.py" >"$1/Contents/MacOS/service"
  cp "$1/Contents/MacOS/service" "$1/Contents/MacOS/$app"
  chmod 775 "$1/Contents/MacOS/service" "$1/Contents/MacOS/$app"
}

# make_image <image path> <version> <service behaviour> [bundle identifier]: a tar disk image
# holding "<app>.app".
make_image() {
  local content="$sandbox/image-content"
  rm -rf "$content"
  make_bundle "$content/$app.app" "$2" "$3" "$4"
  tar -cf "$1" -C "$content" "$app.app"
  rm -rf "$content"
}

wait_for_socket() {
  for _ in $(seq 200); do
    [ -S "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# install_old <version>: the installed bundle with its job files, the service and the login
# window's agent running.
install_old() {
  make_bundle "$bundle" "$1" ok
  "$bundle/Contents/MacOS/service" --write-plists
  "$tools/launchctl" load -w "$daemon_plist"
  "$tools/launchctl" load -w -S LoginWindow "$agent_plist"
  wait_for_socket "$ipc_root/$app-service/ipc_service" && wait_for_socket "$ipc_root/$app-0/ipc"
}

installed_version() {
  "$tools/PlistBuddy" -c "Print :CFBundleShortVersionString" "$bundle/Contents/Info.plist"
}

stop_all() {
  local list
  for list in "$state/started" "$state/hang.pids"; do
    [ -f "$list" ] || continue
    while read -r pid; do
      kill -KILL "$pid" 2>/dev/null
    done <"$list"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  sandbox_init "$1"
  shift
  "$@"
fi
