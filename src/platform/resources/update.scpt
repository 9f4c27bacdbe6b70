-- Updates the installed application in place from a downloaded disk image. Run by the user's
-- process with its user name, its own process id, the image's path and the image's expected
-- SHA-256. After one administrator password prompt a single shell program verifies the image,
-- stages its bundle, stops the jobs and the caller, swaps the bundle into /Applications, lets
-- the new service rewrite both job files, reloads the jobs and waits for the service socket and
-- the agent. Any failure after the swap puts the old bundle and job files back and reloads them.
-- The four values reach the shell as positional parameters, never spliced into its text.
on run {userName, callerPid, sourcePath, expectedSha256}
	set nl to linefeed
	set prog to "set -u" & nl
	set prog to prog & "user=$1; caller=$2; source=$3; expected=$4" & nl
	set prog to prog & "app=/Applications/Kestrine.app" & nl
	set prog to prog & "daemon=/Library/LaunchDaemons/com.morvale.Kestrine_service.plist" & nl
	set prog to prog & "agent=/Library/LaunchAgents/com.morvale.Kestrine_server.plist" & nl
	set prog to prog & "label=com.morvale.Kestrine_server" & nl
	set prog to prog & "socket=/tmp/Kestrine-service/ipc_service" & nl
	set prog to prog & "uid=$(id -u \"$user\") || exit 1" & nl
	set prog to prog & "work=$(mktemp -d /tmp/kestrine_update.XXXXXX) || exit 1" & nl
	set prog to prog & "mnt=\"$work/mnt\"; staged=\"$work/Kestrine.app\"; backup=\"$work/backup.app\"; stopped=0; swapped=0" & nl
	set prog to prog & "fail() { echo \"$1\" >&2; exit 1; }" & nl
	-- Runs on every exit. After a failure it puts back the old bundle and job files if they were
	-- replaced, and restarts the old jobs if they were stopped.
	set prog to prog & "finish() {" & nl
	set prog to prog & "  status=$?" & nl
	set prog to prog & "  hdiutil detach -quiet \"$mnt\" 2>/dev/null" & nl
	set prog to prog & "  if [ $status -ne 0 ] && [ $swapped -eq 1 ]; then" & nl
	set prog to prog & "    launchctl bootout \"gui/$uid/$label\" 2>/dev/null; launchctl unload -w \"$daemon\" 2>/dev/null" & nl
	set prog to prog & "    rm -rf \"$app\"; mv \"$backup\" \"$app\"" & nl
	set prog to prog & "    cp -p \"$work/daemon.plist\" \"$daemon\"; cp -p \"$work/agent.plist\" \"$agent\"" & nl
	set prog to prog & "  fi" & nl
	set prog to prog & "  if [ $status -ne 0 ] && [ $stopped -eq 1 ]; then" & nl
	set prog to prog & "    launchctl load -w \"$daemon\"; launchctl bootstrap \"gui/$uid\" \"$agent\"" & nl
	set prog to prog & "  fi" & nl
	set prog to prog & "  rm -rf \"$work\"" & nl
	set prog to prog & "  exit $status" & nl
	set prog to prog & "}" & nl
	set prog to prog & "trap finish EXIT" & nl
	-- Verify and stage: nothing installed is touched until the new bundle is complete and signed.
	set prog to prog & "case \"$expected\" in *[!0-9a-fA-F]* | '') fail 'bad checksum';; esac" & nl
	set prog to prog & "[ ${#expected} -eq 64 ] || fail 'bad checksum'" & nl
	set prog to prog & "actual=$(shasum -a 256 \"$source\" | cut -d ' ' -f 1) || fail 'cannot read the update'" & nl
	set prog to prog & "[ \"$(echo \"$actual\" | tr A-F a-f)\" = \"$(echo \"$expected\" | tr A-F a-f)\" ] || fail 'checksum mismatch'" & nl
	set prog to prog & "mkdir \"$mnt\" && hdiutil attach -quiet -nobrowse -readonly -noautoopen -mountpoint \"$mnt\" \"$source\" || fail 'cannot open the update'" & nl
	set prog to prog & "ditto \"$mnt/Kestrine.app\" \"$staged\" || fail 'cannot stage the update'" & nl
	set prog to prog & "hdiutil detach -quiet \"$mnt\"" & nl
	set prog to prog & "codesign --verify --deep --strict \"$staged\" || fail 'the update is not signed'" & nl
	set prog to prog & "xattr -dr com.apple.quarantine \"$staged\" 2>/dev/null" & nl
	-- Swap: stop what runs from the old bundle, keep it and the job files for a rollback.
	set prog to prog & "cp -p \"$daemon\" \"$work/daemon.plist\" && cp -p \"$agent\" \"$work/agent.plist\" || fail 'cannot keep the job files'" & nl
	set prog to prog & "stopped=1" & nl
	set prog to prog & "launchctl bootout \"gui/$uid/$label\" 2>/dev/null; launchctl unload -w \"$daemon\" 2>/dev/null" & nl
	set prog to prog & "kill \"$caller\" 2>/dev/null" & nl
	set prog to prog & "n=0; while kill -0 \"$caller\" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.2; n=$((n + 1)); done" & nl
	set prog to prog & "mv \"$app\" \"$backup\" || fail 'cannot move the old application'" & nl
	set prog to prog & "swapped=1" & nl
	set prog to prog & "mv \"$staged\" \"$app\" || fail 'cannot install the new application'" & nl
	set prog to prog & "\"$app/Contents/MacOS/service\" --write-plists || fail 'cannot write the job files'" & nl
	set prog to prog & "launchctl load -w \"$daemon\" || fail 'cannot load the service'" & nl
	set prog to prog & "launchctl bootstrap \"gui/$uid\" \"$agent\" || fail 'cannot load the agent'" & nl
	-- Up means the service listens and the agent has a process.
	set prog to prog & "n=0; until [ -S \"$socket\" ]; do [ $n -lt 100 ] || fail 'the service did not start'; sleep 0.2; n=$((n + 1)); done" & nl
	set prog to prog & "n=0; until launchctl print \"gui/$uid/$label\" 2>/dev/null | grep -q 'pid = '; do [ $n -lt 100 ] || fail 'the agent did not start'; sleep 0.2; n=$((n + 1)); done" & nl
	set prog to prog & "exit 0" & nl

	set command to "/bin/sh -c " & quoted form of prog & " kestrine-update"
	repeat with value in {userName, callerPid as text, sourcePath, expectedSha256}
		set command to command & " " & quoted form of (value as text)
	end repeat
	do shell script command with prompt "Kestrine wants to install an update." with administrator privileges
end run
