#!/usr/bin/env bats
# Runs the root update script in a sandbox root: launchctl, ditto and xattr are stand-ins, the
# bundle's programs are small fakes that serve their sockets, and every poll is short.

template="$BATS_TEST_DIRNAME/../../resources/kestrine_update.sh"

load sandbox.sh

quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# fill_script <new service behaviour>: the installed 1.0.0 bundle, the validated 2.0.0 copy
# and the script filled in for them.
fill_script() {
  make_bundle "$tmp/$app.app" 2.0.0 "$1"
  local text name value poll_attempts=200 writer_attempts=200
  # Only the limit a run must wait out is short; the others leave the fakes time to start.
  case $1 in
    hang-writer) writer_attempts=10 ;;
    no-socket) poll_attempts=20 ;;
  esac
  text=$(<"$template")
  while read -r name value; do
    value=$(quote "$value")
    text=${text//@$name@/"$value"}
  done <<VALUES
TOOL_PATH $tools:/usr/bin:/bin:/usr/sbin:/sbin
AGENT_PLIST $agent_plist
GUI_UIDS 0
AGENT_LABEL com.morvale.${app}_server
APP_NAME $app
DAEMON_LABEL com.morvale.${app}_service
DAEMON_PLIST $daemon_plist
TMP_DIR $tmp
BUNDLE $bundle
DAEMON_PLIST_BACKUP $tmp/daemon_plist.bak
AGENT_PLIST_BACKUP $tmp/agent_plist.bak
VALIDATED_BUNDLE $tmp/$app.app
FAILURE_MARKER $marker
IPC_ROOT $ipc_root
POLL_ATTEMPTS $poll_attempts
WRITER_ATTEMPTS $writer_attempts
POLL_INTERVAL 0.05
SETTLE_DELAY 0.1
VALUES
  printf '%s\n' "$text" >"$tmp/kestrine_update.sh"
}

run_script() {
  run env -i PATH=/usr/bin:/bin /bin/bash --noprofile --norc "$tmp/kestrine_update.sh"
}

# A background process under a supervisor that reaps it, as launchd would.
start_window() {
  setsid bash -c '"$0" & echo $! >>"$1"; wait' "$bundle/Contents/MacOS/$app" "$state/started" \
    </dev/null >/dev/null 2>&1 3>&- &
  for _ in $(seq 100); do
    pgrep -u 0 -xf "/usr/bin/python3 $bundle/Contents/MacOS/$app" >/dev/null && return 0
    sleep 0.02
  done
  return 1
}

setup() {
  sandbox_init "$BATS_TEST_TMPDIR/sb"
  tmp="$sandbox/tmp/.kestrineupdate-root-Ab12Cd"
  mkdir -m 700 "$tmp"
  install_old 1.0.0
  cp "$daemon_plist" "$tmp/daemon_plist.bak"
  cp "$agent_plist" "$tmp/agent_plist.bak"
  : >"$state/launchctl.calls"
}

teardown() {
  stop_all
}

running_daemon_version() {
  local pid
  pid=$("$tools/launchctl" print "system/com.morvale.${app}_service" | awk '/pid = /{print $3}')
  [ -n "$pid" ] && kill -0 "$pid" && [ -S "$ipc_root/$app-service/ipc_service" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline"
}

assert_old_install_working() {
  [ "$(installed_version)" = 1.0.0 ]
  [ ! -e "$bundle.bak" ]
  [ ! -e "$bundle.failed-update" ]
  grep -qx 'Version=1.0.0' "$daemon_plist"
  grep -qx 'Version=1.0.0' "$agent_plist"
  running_daemon_version | grep -q "$bundle/Contents/MacOS/service"
  [ -S "$ipc_root/$app-0/ipc" ]
  [ -e "$marker" ]
  grep -qx '\[root-update\] Rollback daemon and agents verified healthy' "$tmp/kestrine_root_update.log"
}

@test "commit swaps the bundle, restarts the jobs and reopens the window" {
  start_window
  fill_script ok
  run_script
  [ "$status" -eq 0 ]
  [ "$(installed_version)" = 2.0.0 ]
  [ ! -e "$bundle.bak" ]
  [ ! -e "$tmp" ]
  [ ! -e "$marker" ]
  grep -qx 'Version=2.0.0' "$daemon_plist"
  grep -qx 'Version=2.0.0' "$agent_plist"
  [ "$(stat -c '%u:%g %a' "$bundle/Contents/MacOS/service")" = "0:0 755" ]
  running_daemon_version | grep -q "$bundle/Contents/MacOS/service"
  [ -S "$ipc_root/$app-0/ipc" ]
  grep -qx "asuser 0 open -a $bundle" "$state/launchctl.calls"
  # The login window agent is stopped and started through its own forms.
  grep -qx "unload -w -S LoginWindow $agent_plist" "$state/launchctl.calls"
  grep -qx "bootout login/100000/com.morvale.${app}_server" "$state/launchctl.calls"
  grep -qx "load -w -S LoginWindow $agent_plist" "$state/launchctl.calls"
}

@test "commit without an open window reopens nothing" {
  fill_script ok
  run_script
  [ "$status" -eq 0 ]
  [ "$(installed_version)" = 2.0.0 ]
  ! grep -q '^asuser' "$state/launchctl.calls"
}

@test "a plist writer that hangs is ended with 124 and the update is rolled back" {
  fill_script hang-writer
  run_script
  [ "$status" -eq 1 ]
  grep -qx '\[root-update\] CRITICAL: new binary failed to write plists' "$tmp/kestrine_root_update.log"
  grep -qx '\[root-update\] plist writer exit status: 124' "$tmp/kestrine_root_update.log"
  ! pgrep -f -- "$bundle/Contents/MacOS/service --write-plists"
  assert_old_install_working
}

@test "a new daemon that never serves its socket is rolled back" {
  fill_script no-socket
  run_script
  [ "$status" -eq 1 ]
  grep -qx '\[root-update\] CRITICAL: daemon failed readiness check, restoring' "$tmp/kestrine_root_update.log"
  assert_old_install_working
}

@test "failures before the swap restart the untouched install" {
  local case_name
  for case_name in staged-exists ditto-fails agent-missing; do
    fill_script ok
    rm -f "$marker" "$tmp/kestrine_root_update.log"
    case $case_name in
      staged-exists)
        mkdir "$tmp/staged.app"
        expected='[root-update] staged bundle path already exists, aborting' ;;
      ditto-fails)
        touch "$state/fail_ditto"
        expected='[root-update] ditto failed, aborting update' ;;
      agent-missing)
        "$tools/launchctl" unload -w -S LoginWindow "$agent_plist"
        for _ in $(seq 100); do [ -S "$ipc_root/$app-0/ipc" ] || break; sleep 0.05; done
        expected='[root-update] old LaunchAgent readiness check failed before shutdown' ;;
    esac
    run_script
    echo "case $case_name"
    [ "$status" -eq 1 ]
    grep -qxF "$expected" "$tmp/kestrine_root_update.log"
    assert_old_install_working
    [ ! -e "$tmp/staged.app" ] || [ "$case_name" = staged-exists ]
    rm -rf "$tmp/staged.app" "$state/fail_ditto"
  done
}

@test "filled values stay literal text inside the script" {
  fill_script ok
  ! grep -q '@[A-Z_]*@' "$tmp/kestrine_update.sh"
  bash -n "$tmp/kestrine_update.sh"
}
