#!/usr/bin/env python3
"""A release of Kestrine 1.6.0 served on 127.0.0.1 for trying the update download by hand.

Signs the release's metadata with an Ed25519 key made at start (through openssl), serves the
metadata, its ".sig" and an artifact whose body stops at --hold-at of its length until
"GET /release" arrives. Prints one JSON line with the port and the public key, then a stand-in
script for KESTRINE_STANDIN_SCRIPT is written to --script when given.

    python3 scripts/update_demo_server.py --script /tmp/standin.json --folder /tmp/updates
    KESTRINE_STANDIN_SCRIPT=/tmp/standin.json build/test/host/app/kestrine
    curl http://127.0.0.1:<port>/release      # lets the rest of the body go
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

PREFIX = "/kestrine/kestrine/releases/download/v1.6.0/"
FILE_NAME = "Kestrine-1.6.0-x86_64.dmg"
KEY_ID = "2026-ed25519-main"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def signed_release(context, size):
    artifact = os.urandom(size)
    metadata = json.dumps({
        "schema_version": 1, "app": "kestrine", "package_id": "kestrine", "version": "1.6.0",
        "release_id": "v1.6.0", "published_at": "2026-01-02T03:04:05Z", "signature_key_id": KEY_ID,
        "artifacts": [{"platform": "macos", "arch": "x86_64", "format": "dmg",
                       "url": "https://127.0.0.1" + PREFIX + FILE_NAME, "file_name": FILE_NAME,
                       "size": size, "sha256": hashlib.sha256(artifact).hexdigest()}],
    }, separators=(",", ":")).encode()
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "key.pem")
        message = os.path.join(work, "message")
        openssl("genpkey", "-algorithm", "ed25519", "-out", key)
        with open(message, "wb") as f:
            f.write(context.encode() + b"\n" + metadata)
        raw_signature = openssl("pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message)
        public = openssl("pkey", "-in", key, "-pubout", "-outform", "DER")[-32:]
    signature = json.dumps({"schema_version": 1, "algorithm": "ed25519", "key_id": KEY_ID,
                            "signature": base64.b64encode(raw_signature).decode()}).encode()
    return artifact, metadata, signature, base64.b64encode(public).decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=50 * 1024 * 1024)
    parser.add_argument("--hold-at", type=float, default=0.4, help="fraction of the body sent before /release")
    parser.add_argument("--context", default="kestrine-update-metadata-v1", help="the build's signature context")
    parser.add_argument("--script", help="write a stand-in script that points at this server here")
    parser.add_argument("--folder", help="the stand-in's download folder, for --script")
    args = parser.parse_args()

    artifact, metadata, signature, public_key = signed_release(args.context, args.size)
    released = threading.Event()
    held = int(len(artifact) * args.hold_at)

    class Release(http.server.BaseHTTPRequestHandler):
        def send_body(self, status, body, extra=()):
            self.send_response(status)
            for name, value in extra:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/release":
                released.set()
                return self.send_body(200, b"released\n")
            if self.path == PREFIX + "kestrine-update.json":
                return self.send_body(200, metadata)
            if self.path == PREFIX + "kestrine-update.json.sig":
                return self.send_body(200, signature)
            if self.path != PREFIX + FILE_NAME:
                return self.send_body(404, b"")
            self.send_response(200)
            self.send_header("Content-Length", str(len(artifact)))
            self.end_headers()
            self.wfile.write(artifact[:held])
            self.wfile.flush()
            released.wait()
            self.wfile.write(artifact[held:])

        def log_message(self, fmt, *values):
            sys.stderr.write("demo server: " + fmt % values + "\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Release)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.script:
        update = {"public_key": public_key, "release_host": "127.0.0.1", "release_origin": f"http://127.0.0.1:{port}"}
        if args.folder:
            update["folder"] = args.folder
        # "installed": the home card offers "Update" (the in-app download) rather than the download page.
        home = {"installed": True,
                "update": {"version": "1.6.0", "url": "https://127.0.0.1/kestrine/kestrine/releases/tag/v1.6.0"}}
        with open(args.script, "w") as f:
            json.dump({"update": update, "home": home}, f)
    print(json.dumps({"port": port, "public_key": public_key}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
