#!/usr/bin/env bash
# Runs `kestrine` over the stand-in core against a fake account server on 127.0.0.1 serving the
# data file's account, so the address-book and accessible-devices tabs show real content. The
# program starts logged out: log in from the login dialog (Settings, Account, or the "Login"
# button of the address-book tab) with the user name and password printed at the start.
# KESTRINE_DEMO_LOGGED_IN=1 starts it logged in instead, as a stored login leaves it.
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

# The stand-in answers the account server's address from the script; the server checks the token
# on every request but the login's. The stand-in opens no connections, so the UI makes its HTTP
# requests itself. Logged in from the start, the state holds what a login leaves behind.
python3 - "$data" "$port" "$home" "${KESTRINE_DEMO_LOGGED_IN:-}" <<'PY'
import json, sys
data, port, home, logged_in = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3], sys.argv[4] == "1"
with open(home + "/standin_script.json", "w") as f:
    json.dump({"main_get_api_server": {"answer": "http://127.0.0.1:" + port},
               "is_disable_ab": {"answer": False}, "is_disable_group_panel": {"answer": False}}, f)
local = {"enable-http-through-core": "N"}
if logged_in:
    local.update({"access_token": data["access_token"], "user_info": json.dumps(data["user"])})
with open(home + "/standin_state.json", "w") as f:
    json.dump({"local": local}, f)
with open(home + "/login.txt", "w") as f:
    f.write("user %s, password %s\n" % (data["user"]["name"], data.get("password", "(none: no password login)")))
PY
chmod 600 "$home/standin_state.json"

echo "account server on 127.0.0.1:$port, HOME=$home" >&2
echo "log in as $(cat "$home/login.txt")" >&2
HOME=$home KESTRINE_STANDIN_SCRIPT=$home/standin_script.json KESTRINE_STANDIN_STATE=$home/standin_state.json \
  "$app" "${@:3}" &
app_pid=$!
# A stop of the script stops the program too (a foreground child would outlive the signal).
trap 'kill "$app_pid" 2>/dev/null' TERM INT
wait "$app_pid" || true
wait "$app_pid" 2>/dev/null || true
