-- Installs the product's launchd jobs: writes the daemon and agent job files (owned by
-- root:wheel), gives root the user's two main settings files and (re)loads the daemon job.
-- Everything runs as one shell command after one administrator password prompt. Every value
-- reaches the shell through "quoted form of", never spliced in bare.
on run {daemonPlist, agentPlist, userName}
	set daemonFile to "/Library/LaunchDaemons/com.morvale.Kestrine_service.plist"
	set agentFile to "/Library/LaunchAgents/com.morvale.Kestrine_server.plist"
	set userPrefs to "/Users/" & userName & "/Library/Preferences/com.morvale.Kestrine/"
	set rootPrefs to "/var/root/Library/Preferences/com.morvale.Kestrine/"

	set sh to "set -e; umask 022;"
	-- The job texts go through temporary files beside their targets, renamed into place.
	set sh to sh & " printf '%s' " & quoted form of daemonPlist & " > " & quoted form of (daemonFile & ".tmp") & ";"
	set sh to sh & " mv -f " & quoted form of (daemonFile & ".tmp") & " " & quoted form of daemonFile & ";"
	set sh to sh & " printf '%s' " & quoted form of agentPlist & " > " & quoted form of (agentFile & ".tmp") & ";"
	set sh to sh & " mv -f " & quoted form of (agentFile & ".tmp") & " " & quoted form of agentFile & ";"
	set sh to sh & " chown root:wheel " & quoted form of daemonFile & " " & quoted form of agentFile & ";"
	set sh to sh & " chmod 644 " & quoted form of daemonFile & " " & quoted form of agentFile & ";"
	-- The service runs as root and reads root's copy of the settings.
	set sh to sh & " mkdir -p " & quoted form of rootPrefs & ";"
	repeat with settingsName in {"Kestrine.toml", "Kestrine2.toml"}
		set source to userPrefs & settingsName
		set sh to sh & " if [ -f " & quoted form of source & " ]; then cp -f " & quoted form of source & " " & quoted form of (rootPrefs & settingsName) & "; fi;"
	end repeat
	-- A daemon loaded from an older job file is unloaded first; its absence is no error.
	set sh to sh & " launchctl unload -w " & quoted form of daemonFile & " 2>/dev/null || true;"
	set sh to sh & " launchctl load -w " & quoted form of daemonFile
	do shell script sh with prompt "Kestrine wants to install its background service." with administrator privileges
end run
