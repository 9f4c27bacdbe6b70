#!/usr/bin/python3
# The product's programs inside a sandbox bundle: "--server" is the agent, "--write-plists"
# writes the job files, no argument at all is the window, and the service serves its socket.
# The settings line below is rewritten for each bundle.
SETTINGS = {}
import os
import signal
import socket
import sys
import time

args = sys.argv[1:]
mode = SETTINGS["mode"]
bundle = SETTINGS["bundle"]
app = SETTINGS["app"]


def job_file(label, program, arguments):
    return "Label=%s\nProgram=%s\nArguments=%s\nVersion=%s\n" % (label, program, arguments, SETTINGS["version"])


if "--write-plists" in args:
    if mode == "hang-writer":
        time.sleep(3600)
    with open(SETTINGS["daemon_plist"], "w") as f:
        f.write(job_file("com.morvale.%s_service" % app, bundle + "/Contents/MacOS/service", ""))
    with open(SETTINGS["agent_plist"], "w") as f:
        f.write(job_file("com.morvale.%s_server" % app, "%s/Contents/MacOS/%s" % (bundle, app), "--server"))
    sys.exit(0)

if "--server" in args:
    path = "%s/%s-%d/ipc" % (SETTINGS["ipc_root"], app, os.getuid())
elif os.path.basename(sys.argv[0]) == "service":
    path = "%s/%s-service/ipc_service" % (SETTINGS["ipc_root"], app)
else:
    path = None
if path and mode == "no-socket" and os.path.basename(sys.argv[0]) == "service":
    path = None


def leave(*_):
    if path:
        try:
            os.unlink(path)
        except OSError:
            pass
    sys.exit(0)


signal.signal(signal.SIGTERM, leave)
if path:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        os.unlink(path)
    except OSError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
while True:
    signal.pause()
