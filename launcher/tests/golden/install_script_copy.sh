rm -rf /Applications/Kestrine.app.new && ditto '/Users/li/Downloads/Li'\''s Tolvane.app/Contents/Resources/Kestrine.app' /Applications/Kestrine.app.new && test -x '/Applications/Kestrine.app.new/Contents/MacOS/Kestrine' || { rm -rf /Applications/Kestrine.app.new; exit 2; }
launchctl bootout gui/501/com.morvale.Kestrine_server 2>/dev/null
launchctl bootout system/com.morvale.Kestrine_service 2>/dev/null
pkill -x Kestrine; sleep 1
rm -rf /Applications/Kestrine.app.old; if [ -e /Applications/Kestrine.app ]; then mv /Applications/Kestrine.app /Applications/Kestrine.app.old || { rm -rf /Applications/Kestrine.app.new; exit 2; }; fi
mv /Applications/Kestrine.app.new /Applications/Kestrine.app || { rm -rf /Applications/Kestrine.app.new; mv /Applications/Kestrine.app.old /Applications/Kestrine.app 2>/dev/null; exit 2; }
rm -rf /Applications/Kestrine.app.old
xattr -dr com.apple.quarantine /Applications/Kestrine.app 2>/dev/null
mkdir -p '/Library/Application Support/Tolvane' && printf %s '2.1.0 (stretch)' > '/Library/Application Support/Tolvane/yrm-build.txt'
for p in ScreenCapture Accessibility ListenEvent; do tccutil reset $p com.morvale.kestrine >/dev/null 2>&1; done
test -x '/Applications/Kestrine.app/Contents/MacOS/Kestrine' || exit 2
sudo -u '#501' /bin/sh -c 'echo 2 > "$1"' sh '/tmp/YrmRemoteSetup/progress.txt'
printf %s '<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.morvale.Kestrine_service</string>
	<key>AssociatedBundleIdentifiers</key>
	<string>com.morvale.kestrine</string>
	<key>KeepAlive</key>
	<true/>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>ProgramArguments</key>
	<array>
		<string>/Applications/Kestrine.app/Contents/MacOS/service</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>WorkingDirectory</key>
	<string>/Applications/Kestrine.app/Contents/MacOS/</string>
	<key>StandardErrorPath</key>
	<string>/var/log/kestrine_service.err</string>
	<key>StandardOutPath</key>
	<string>/var/log/kestrine_service.out</string>
</dict>
</plist>
' > /Library/LaunchDaemons/com.morvale.Kestrine_service.plist || exit 4
printf %s '<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.morvale.Kestrine_server</string>
	<key>AssociatedBundleIdentifiers</key>
	<string>com.morvale.kestrine</string>
	<key>LimitLoadToSessionType</key>
	<array>
		<string>LoginWindow</string>
		<string>Aqua</string>
	</array>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
		<key>AfterInitialDemand</key>
		<false/>
	</dict>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>RunAtLoad</key>
	<true/>
	<key>ProgramArguments</key>
	<array>
		<string>/Applications/Kestrine.app/Contents/MacOS/Kestrine</string>
		<string>--server</string>
	</array>
	<key>WorkingDirectory</key>
	<string>/Applications/Kestrine.app/Contents/MacOS/</string>
	<key>ProcessType</key>
	<string>Interactive</string>
</dict>
</plist>
' > /Library/LaunchAgents/com.morvale.Kestrine_server.plist || exit 4
chown root:wheel /Library/LaunchDaemons/com.morvale.Kestrine_service.plist /Library/LaunchAgents/com.morvale.Kestrine_server.plist; chmod 644 /Library/LaunchDaemons/com.morvale.Kestrine_service.plist /Library/LaunchAgents/com.morvale.Kestrine_server.plist
mkdir -p /var/root/Library/Preferences/com.morvale.Kestrine
cp '/home/Library/Preferences/com.morvale.Kestrine/Kestrine.toml' '/home/Library/Preferences/com.morvale.Kestrine/Kestrine2.toml' /var/root/Library/Preferences/com.morvale.Kestrine/ 2>/dev/null
launchctl bootout system/com.morvale.Kestrine_service 2>/dev/null
launchctl bootstrap system /Library/LaunchDaemons/com.morvale.Kestrine_service.plist || launchctl load -w /Library/LaunchDaemons/com.morvale.Kestrine_service.plist
launchctl bootout gui/501/com.morvale.Kestrine_server 2>/dev/null; sleep 1
launchctl bootstrap gui/501 /Library/LaunchAgents/com.morvale.Kestrine_server.plist || launchctl asuser 501 launchctl load -w /Library/LaunchAgents/com.morvale.Kestrine_server.plist
i=0; until pgrep -f '/Applications/Kestrine.app/Contents/MacOS/Kestrine --server' >/dev/null; do i=$((i+1)); [ $i -gt 20 ] && exit 4; sleep 1; done
sleep 3
sudo -u '#501' /bin/sh -c 'echo 3 > "$1"' sh '/tmp/YrmRemoteSetup/progress.txt'
'/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option custom-rendezvous-server 'rs.example.test'
[ "$('/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option custom-rendezvous-server | tail -n 1)" = 'rs.example.test' ] || exit 3
'/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option relay-server 'rs.example.test'
[ "$('/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option relay-server | tail -n 1)" = 'rs.example.test' ] || exit 3
'/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option api-server 'http://rs.example.test:21114'
[ "$('/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option api-server | tail -n 1)" = 'http://rs.example.test:21114' ] || exit 3
'/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option key 'ab'\''cd$(reboot)='
[ "$('/Applications/Kestrine.app/Contents/MacOS/Kestrine' --option key | tail -n 1)" = 'ab'\''cd$(reboot)=' ] || exit 3
IFS= read -r pw < '/Users/li/Library/Application Support/yrm-remote-launcher/setup-password-42' && [ -n "$pw" ] || exit 5
i=0; until '/Applications/Kestrine.app/Contents/MacOS/Kestrine' --password "$pw" | grep -q 'Done!'; do i=$((i+1)); [ $i -gt 5 ] && exit 5; sleep 2; done
exit 0
