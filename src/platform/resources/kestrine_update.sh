#!/bin/sh
# Swaps the installed application bundle as one transaction. Started as root by the service's
# silent installer with a clean environment; every value below was validated by the installer
# and is inserted single-quoted. No errexit: every check is explicit, and the exit handler
# restores the old bundle after any failure before the commit.

PATH=@TOOL_PATH@
export PATH

agent_plist=@AGENT_PLIST@
gui_uid_list=@GUI_UIDS@
agent_label=@AGENT_LABEL@
app_name=@APP_NAME@
daemon_label=@DAEMON_LABEL@
daemon_plist=@DAEMON_PLIST@
tmp_dir=@TMP_DIR@
bundle=@BUNDLE@
daemon_plist_backup=@DAEMON_PLIST_BACKUP@
agent_plist_backup=@AGENT_PLIST_BACKUP@
validated_bundle=@VALIDATED_BUNDLE@
failure_marker=@FAILURE_MARKER@
ipc_root=@IPC_ROOT@
poll_attempts=@POLL_ATTEMPTS@
writer_attempts=@WRITER_ATTEMPTS@
poll_interval=@POLL_INTERVAL@
settle_delay=@SETTLE_DELAY@

log_file="$tmp_dir/kestrine_root_update.log"
staged_bundle="$tmp_dir/staged.app"
main_executable="$bundle/Contents/MacOS/$app_name"
daemon_socket="$ipc_root/$app_name-service/ipc_service"

rollback_done=0
bundle_swapped=0
gui_uids=""
stopping_agent_pids=""
stopping_loginwindow_asid=""
agent_pids=""
daemon_pid=""
stopping_daemon_pid=""
restore_failed=0

# Functions return explicit statuses: inside the exit handler a bare "return" would give the
# status the shell is exiting with.
log() {
  printf '%s\n' "$1" >>"$log_file"
}

fail() {
  log "$1"
  exit 1
}

is_number() {
  case "$1" in
    '' | *[!0-9]*) return 1 ;;
  esac
  return 0
}

has_word() {
  case " $1 " in
    *" $2 "*) return 0 ;;
  esac
  return 1
}

pid_alive() {
  is_number "$1" && kill -0 "$1" 2>/dev/null
}

process_args() {
  ps -ww -o args= -p "$1" 2>/dev/null
}

process_uid() {
  uid_text=$(ps -o uid= -p "$1" 2>/dev/null) || return 1
  printf '%s\n' $uid_text
}

# Lines of a job description printed by launchctl.
describe_job() {
  launchctl print "$1" 2>/dev/null
}

description_running() {
  printf '%s\n' "$1" | grep -Eq '^[[:space:]]*state = running[[:space:]]*$'
}

description_pid() {
  printf '%s\n' "$1" | awk '/^[[:space:]]*pid = /{ print $3; exit }'
}

# Runs the check up to poll_attempts times; a passing check must still pass after the settle
# delay. The optional second command runs after each failing check.
poll_stable() {
  attempt=0
  while [ "$attempt" -lt "$poll_attempts" ]; do
    if "$1"; then
      sleep "$settle_delay"
      if "$1"; then
        return 0
      fi
    elif [ -n "$2" ]; then
      "$2"
    fi
    attempt=$((attempt + 1))
    sleep "$poll_interval"
  done
  return 1
}

agent_process_matches() {
  [ "$(process_uid "$2")" = "$1" ] || return 1
  args=$(process_args "$2") || return 1
  case "$args" in
    *"$main_executable"*) ;;
    *) return 1 ;;
  esac
  has_word "$args" --server
}

bundle_process_matches() {
  [ "$(process_uid "$2")" = "$1" ] || return 1
  args=$(process_args "$2") || return 1
  case "$args" in
    *"$bundle/"*) return 0 ;;
  esac
  return 1
}

named_pids() {
  pgrep -u "$1" -x "$app_name" 2>/dev/null
}

bootstrap_agent() {
  if [ "$1" != 0 ]; then
    launchctl bootstrap "gui/$1" "$agent_plist" ||
      launchctl bootstrap "user/$1" "$agent_plist" ||
      launchctl load -w "$agent_plist"
  else
    launchctl load -w -S LoginWindow "$agent_plist" ||
      launchctl load -w "$agent_plist"
  fi
}

bootstrap_agents() {
  for uid in $gui_uid_list; do
    bootstrap_agent "$uid" || return 1
  done
  return 0
}

loginwindow_asid() {
  asid=$(describe_job user/0 | sed -n 's/^[[:space:]]*asid = \([0-9][0-9]*\)[[:space:]]*$/\1/p' | head -n 1)
  is_number "$asid" || return 1
  printf '%s\n' "$asid"
}

bootout_agents() {
  for uid in $gui_uid_list; do
    if [ "$uid" != 0 ]; then
      launchctl bootout "gui/$uid/$agent_label"
      launchctl bootout "user/$uid/$agent_label"
    else
      launchctl unload -w -S LoginWindow "$agent_plist"
      if stopping_loginwindow_asid=$(loginwindow_asid); then
        launchctl bootout "login/$stopping_loginwindow_asid/$agent_label"
      else
        stopping_loginwindow_asid=""
      fi
      launchctl bootout "user/0/$agent_label"
      launchctl bootout "system/$agent_label"
      launchctl unload -w "$agent_plist"
    fi
  done
  return 0
}

find_agent_pid() {
  for pid in $(named_pids "$1"); do
    if agent_process_matches "$1" "$pid"; then
      printf '%s\n' "$pid"
      return 0
    fi
  done
  return 1
}

launchd_agent_pid() {
  for domain in "gui/$1" "user/$1"; do
    description=$(describe_job "$domain/$agent_label") || continue
    description_running "$description" || continue
    pid=$(description_pid "$description")
    if is_number "$pid"; then
      printf '%s\n' "$pid"
      return 0
    fi
  done
  return 1
}

agent_pid_for_uid() {
  if [ "$1" = 0 ]; then
    find_agent_pid "$1"
  else
    launchd_agent_pid "$1"
  fi
}

capture_stopping_agent_pids() {
  stopping_agent_pids=""
  for uid in $gui_uid_list; do
    for pid in $(named_pids "$uid"); do
      if agent_process_matches "$uid" "$pid"; then
        stopping_agent_pids="$stopping_agent_pids $pid"
      fi
    done
  done
}

terminate_agent_processes() {
  for uid in $gui_uid_list; do
    for pid in $(named_pids "$uid"); do
      if agent_process_matches "$uid" "$pid"; then
        kill -KILL "$pid" 2>/dev/null
      fi
    done
  done
  return 0
}

terminate_user_bundle_processes() {
  for uid in $gui_uid_list; do
    for pid in $(named_pids "$uid"); do
      if bundle_process_matches "$uid" "$pid"; then
        kill -KILL "$pid" 2>/dev/null
      fi
    done
  done
  return 0
}

user_bundle_processes_absent() {
  for uid in $gui_uid_list; do
    for pid in $(named_pids "$uid"); do
      if bundle_process_matches "$uid" "$pid"; then
        return 1
      fi
    done
  done
  return 0
}

stop_user_bundle_processes() {
  terminate_user_bundle_processes
  poll_stable user_bundle_processes_absent terminate_user_bundle_processes
}

agent_jobs_absent() {
  for uid in $gui_uid_list; do
    if [ "$uid" != 0 ]; then
      describe_job "gui/$uid/$agent_label" >/dev/null && return 1
      describe_job "user/$uid/$agent_label" >/dev/null && return 1
    else
      describe_job "system/$agent_label" >/dev/null && return 1
      describe_job "user/0/$agent_label" >/dev/null && return 1
      if [ -n "$stopping_loginwindow_asid" ]; then
        describe_job "login/$stopping_loginwindow_asid/$agent_label" >/dev/null && return 1
      fi
    fi
    find_agent_pid "$uid" >/dev/null && return 1
  done
  return 0
}

captured_agent_pids_gone() {
  for pid in $stopping_agent_pids; do
    pid_alive "$pid" && return 1
  done
  return 0
}

agents_stopped() {
  captured_agent_pids_gone && agent_jobs_absent
}

stop_agents() {
  bootout_agents
  terminate_agent_processes
  poll_stable agents_stopped terminate_agent_processes
}

capture_agent_snapshot() {
  agent_pids=""
  for uid in $gui_uid_list; do
    pid=$(agent_pid_for_uid "$uid") || return 1
    [ -S "$ipc_root/$app_name-$uid/ipc" ] || return 1
    pid_alive "$pid" || return 1
    agent_process_matches "$uid" "$pid" || return 1
    agent_pids="$agent_pids $uid:$pid"
  done
  return 0
}

agent_snapshot_stable() {
  for pair in $agent_pids; do
    uid=${pair%%:*}
    pid=${pair#*:}
    [ "$(agent_pid_for_uid "$uid")" = "$pid" ] || return 1
    [ -S "$ipc_root/$app_name-$uid/ipc" ] || return 1
    pid_alive "$pid" || return 1
    agent_process_matches "$uid" "$pid" || return 1
  done
  return 0
}

agent_ready() {
  poll_stable capture_agent_snapshot_then_stable
}

capture_agent_snapshot_then_stable() {
  # The first call of poll_stable captures, the re-check after the settle delay compares.
  if [ "$agent_snapshot_taken" = 1 ]; then
    agent_snapshot_taken=0
    agent_snapshot_stable
    return $?
  fi
  capture_agent_snapshot || return 1
  agent_snapshot_taken=1
  return 0
}

daemon_snapshot_stable() {
  [ -n "$daemon_pid" ] || return 1
  description=$(describe_job "system/$daemon_label") || return 1
  [ "$(description_pid "$description")" = "$daemon_pid" ] || return 1
  description_running "$description" || return 1
  [ -S "$daemon_socket" ] || return 1
  pid_alive "$daemon_pid"
}

daemon_looks_ready() {
  if [ "$daemon_snapshot_taken" = 1 ]; then
    daemon_snapshot_taken=0
    daemon_snapshot_stable
    return $?
  fi
  description=$(describe_job "system/$daemon_label") || return 1
  daemon_pid=$(description_pid "$description")
  is_number "$daemon_pid" || return 1
  description_running "$description" || return 1
  [ -S "$daemon_socket" ] || return 1
  pid_alive "$daemon_pid" || return 1
  daemon_snapshot_taken=1
  return 0
}

daemon_ready() {
  daemon_pid=""
  daemon_snapshot_taken=0
  poll_stable daemon_looks_ready
}

capture_stopping_daemon_pid() {
  stopping_daemon_pid=""
  if description=$(describe_job "system/$daemon_label"); then
    stopping_daemon_pid=$(description_pid "$description")
  fi
}

daemon_stopped() {
  if [ -n "$stopping_daemon_pid" ] && pid_alive "$stopping_daemon_pid"; then
    return 1
  fi
  ! describe_job "system/$daemon_label" >/dev/null
}

stop_daemon() {
  capture_stopping_daemon_pid
  launchctl bootout "system/$daemon_label" || launchctl unload -w "$daemon_plist"
  poll_stable daemon_stopped
}

load_daemon() {
  launchctl load -w "$daemon_plist" || launchctl bootstrap system "$daemon_plist"
}

write_new_plists() {
  "$bundle/Contents/MacOS/service" --write-plists >"$tmp_dir/write-plists.log" 2>&1 </dev/null &
  writer_pid=$!
  attempt=0
  while [ "$attempt" -lt "$writer_attempts" ]; do
    if ! kill -0 "$writer_pid" 2>/dev/null; then
      wait "$writer_pid"
      return $?
    fi
    attempt=$((attempt + 1))
    sleep "$poll_interval"
  done
  kill -TERM "$writer_pid" 2>/dev/null
  sleep "$poll_interval"
  kill -KILL "$writer_pid" 2>/dev/null
  wait "$writer_pid"
  return 124
}

restore_old_bundle() {
  [ "$bundle_swapped" = 1 ] || return 0
  if [ ! -d "$bundle.bak" ] || [ -L "$bundle.bak" ]; then
    log "[root-update] CRITICAL: valid application backup is unavailable"
    return 1
  fi
  if [ -e "$bundle" ] || [ -L "$bundle" ]; then
    if [ -e "$bundle.failed-update" ] || [ -L "$bundle.failed-update" ] ||
      ! mv "$bundle" "$bundle.failed-update"; then
      log "[root-update] CRITICAL: could not vacate failed bundle safely"
      return 1
    fi
  fi
  if ! mv "$bundle.bak" "$bundle"; then
    log "[root-update] CRITICAL: failed to restore application bundle"
    if [ ! -e "$bundle" ] && [ ! -L "$bundle" ]; then
      mv "$bundle.failed-update" "$bundle"
    fi
    return 1
  fi
  rm -rf "$bundle.failed-update"
  bundle_swapped=0
  return 0
}

rollback_transaction() {
  [ "$rollback_done" = 0 ] || return 0
  rollback_done=1
  restore_failed=0
  stop_daemon || restore_failed=1
  capture_stopping_agent_pids
  stop_agents || restore_failed=1
  restore_old_bundle || restore_failed=1
  cp "$daemon_plist_backup" "$daemon_plist" || restore_failed=1
  cp "$agent_plist_backup" "$agent_plist" || restore_failed=1
  touch "$failure_marker" || restore_failed=1
  load_daemon || restore_failed=1
  daemon_ready || restore_failed=1
  bootstrap_agents || restore_failed=1
  agent_ready || restore_failed=1
  if [ "$restore_failed" = 0 ]; then
    { daemon_snapshot_stable && agent_snapshot_stable; } || restore_failed=1
  fi
  if [ "$restore_failed" = 1 ]; then
    log "[root-update] CRITICAL: rollback restoration failed"
  else
    log "[root-update] Rollback daemon and agents verified healthy"
  fi
}

trap rollback_transaction EXIT

# Users who have the product's window open get it back after the commit.
for uid in $gui_uid_list; do
  for pid in $(named_pids "$uid"); do
    bundle_process_matches "$uid" "$pid" || continue
    args=$(process_args "$pid") || continue
    if ! has_word "$args" --server && ! has_word "$args" --service && ! has_word "$args" --update; then
      gui_uids="$gui_uids $uid"
      break
    fi
  done
done

capture_agent_snapshot || fail "[root-update] old LaunchAgent readiness check failed before shutdown"
capture_stopping_agent_pids
stop_daemon || fail "[root-update] daemon did not stop before bundle swap"
stop_agents || fail "[root-update] old LaunchAgent did not stop before bundle swap"
stop_user_bundle_processes || fail "[root-update] Kestrine GUI process did not stop before bundle swap"

if [ -e "$staged_bundle" ] || [ -L "$staged_bundle" ]; then
  fail "[root-update] staged bundle path already exists, aborting"
fi
if ! ditto "$validated_bundle" "$staged_bundle"; then
  rm -rf "$staged_bundle"
  fail "[root-update] ditto failed, aborting update"
fi
if [ ! -d "$staged_bundle/Contents/MacOS" ] || [ -L "$staged_bundle/Contents/MacOS" ] ||
  [ ! -f "$staged_bundle/Contents/MacOS/$app_name" ] ||
  [ ! -f "$staged_bundle/Contents/MacOS/service" ] ||
  [ ! -f "$staged_bundle/Contents/Info.plist" ]; then
  rm -rf "$staged_bundle"
  fail "[root-update] staged bundle validation failed, aborting"
fi
if ! mv "$bundle" "$bundle.bak"; then
  rm -rf "$staged_bundle"
  fail "[root-update] backup mv failed, aborting"
fi
bundle_swapped=1
mv "$staged_bundle" "$bundle" || fail "[root-update] replacement mv failed, restoring backup"
# Group 0 is wheel.
{ chown -R 0:0 "$bundle" && chmod -R go-w "$bundle"; } || fail "[root-update] chown failed, restoring backup"
xattr -r -d com.apple.quarantine "$bundle" 2>/dev/null
for path in "$bundle" "$bundle/Contents" "$bundle/Contents/MacOS" "$bundle/Contents/MacOS/service" "$main_executable"; do
  { chown 0:0 "$path" && chmod 755 "$path"; } || fail "[root-update] hardening failed, restoring backup"
done
write_new_plists
writer_status=$?
if [ "$writer_status" -ne 0 ]; then
  log "[root-update] CRITICAL: new binary failed to write plists"
  log "[root-update] plist writer exit status: $writer_status"
  cat "$tmp_dir/write-plists.log" >>"$log_file" 2>/dev/null
  exit 1
fi
log "[root-update] Plist definitions written by new binary"
load_daemon || fail "[root-update] CRITICAL: daemon reload failed, restoring backup"
daemon_ready || fail "[root-update] CRITICAL: daemon failed readiness check, restoring"
{ bootstrap_agents && agent_ready; } || fail "[root-update] CRITICAL: agent bootstrap failed, rolling back"
{ daemon_snapshot_stable && agent_snapshot_stable; } ||
  fail "[root-update] CRITICAL: daemon or agent stopped before commit, restoring"

rollback_done=1
bundle_swapped=0
rm -rf "$bundle.bak" || log "[root-update] WARNING: committed update but could not remove backup"

for uid in $gui_uids; do
  launchctl asuser "$uid" open -a "$bundle"
done

log "[root-update] Done!"
rm -rf "$tmp_dir"
