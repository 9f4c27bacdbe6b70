-- Removes the product's launchd jobs: unloads the daemon job and deletes both job files, as one
-- shell command after one administrator password prompt.
on run
	set daemonFile to "/Library/LaunchDaemons/com.morvale.Kestrine_service.plist"
	set agentFile to "/Library/LaunchAgents/com.morvale.Kestrine_server.plist"
	-- A daemon that is not loaded is no error: the files go either way.
	set sh to "launchctl unload -w " & quoted form of daemonFile & " 2>/dev/null || true;"
	set sh to sh & " rm -f " & quoted form of daemonFile & " " & quoted form of agentFile
	do shell script sh with prompt "Kestrine wants to remove its background service." with administrator privileges
end run
