#!/usr/bin/env bash
# Runs `kestrine` over the stand-in core against a fake account server on 127.0.0.1, logged in as
# the data file's user, so the address-book and accessible-devices tabs show real content.
#   scripts/address_book_demo.sh [build dir] [data file]
# Defaults: build/test and ui/common/tests/demo_account.json. Everything lives in a temporary
# HOME that is removed on exit; the server ends with the script. Extra environment (DISPLAY,
# QT_QPA_PLATFORM, ASAN_OPTIONS) is passed on to `kestrine`.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
data=${2:-$root/ui/common/tests/demo_account.json}
server_bin=$build/ui/common/tests/kestrine_fake_account_server
app=$build/host/app/kestrine
for f in "$server_bin" "$app" "$data"; do
  [[ -e $f ]] || { echo "missing: $f (build kestrine and kestrine_fake_account_server)" >&2; exit 1; }
done

home=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true  # a killed server's status must not stop the clean-up
  fi
  rm -rf "$home"
}
trap cleanup EXIT

"$server_bin" "$data" >"$home/server.out" 2>"$home/server.err" &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(awk '/^port /{print $2}' "$home/server.out" 2>/dev/null || true)
  [[ -n $port ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$home/server.err" >&2; exit 1; }
  sleep 0.1
done
[[ -n $port ]] || { echo "the account server did not start" >&2; exit 1; }

# The stand-in answers the account server's address from the script; the stored token and user
# are what a login leaves behind, and the server checks the token on every request. The stand-in
# opens no connections, so the UI makes its HTTP requests itself.
python3 - "$data" "$port" "$home" <<'PY'
import json, sys
data, port, home = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
with open(home + "/standin_script.json", "w") as f:
    json.dump({"main_get_api_server": {"answer": "http://127.0.0.1:" + port},
               "is_disable_ab": {"answer": False}, "is_disable_group_panel": {"answer": False}}, f)
with open(home + "/standin_state.json", "w") as f:
    json.dump({"local": {"access_token": data["access_token"], "user_info": json.dumps(data["user"]),
                         "enable-http-through-core": "N"}}, f)
PY
chmod 600 "$home/standin_state.json"

echo "account server on 127.0.0.1:$port, HOME=$home" >&2
HOME=$home KESTRINE_STANDIN_SCRIPT=$home/standin_script.json KESTRINE_STANDIN_STATE=$home/standin_state.json \
  "$app" "${@:3}" &
app_pid=$!
# A stop of the script stops the program too (a foreground child would outlive the signal).
trap 'kill "$app_pid" 2>/dev/null' TERM INT
wait "$app_pid" || true
wait "$app_pid" 2>/dev/null || true
