#!/usr/bin/env python3
"""Milliseconds from starting a program until the managed application is ready, for bench/run.

  time_to_ready.py launcher COMMAND...
      Starts the launcher and waits for it to end: it ends once the application it started has
      reported ready and the outcome has been reported. Fails unless it ends with 0.
  time_to_ready.py direct LAUNCH_KEY COMMAND...
      The reference: writes a fresh launch token next to the application, as the launcher would,
      starts the application itself and waits for its "ready file written" line; then ends it.

Prints "ready-ms N" on standard error.
"""
import hashlib
import json
import os
import subprocess
import sys
import threading
import time

LIMIT_S = 60


def write_token(app_folder, key):
    timestamp = int(time.time() * 1000)
    signature = hashlib.sha256(f"pellamy:{timestamp}:{key}".encode()).hexdigest()
    tokens = os.path.join(app_folder, "Tokens")
    os.makedirs(tokens, exist_ok=True)
    try:
        os.remove(os.path.join(tokens, "launch_ready.json"))
    except FileNotFoundError:
        pass
    with open(os.path.join(tokens, "launch_token.json"), "w") as f:
        json.dump({"appName": "pellamy", "timestamp": timestamp, "expiryTime": timestamp + 300000,
                   "signature": signature}, f, separators=(",", ":"))


def main():
    mode = sys.argv[1]
    if mode == "launcher":
        command = sys.argv[2:]
        start = time.monotonic()
        launcher = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # An error screen would wait for a click for ever. Not wait(timeout=): that polls with
        # sleeps of up to 50 ms and rounds every time up to the next poll.
        stop = threading.Timer(LIMIT_S, launcher.kill)
        stop.start()
        code = launcher.wait()
        elapsed = time.monotonic() - start
        timed_out = not stop.is_alive()
        stop.cancel()
        if timed_out:
            sys.exit(f"time_to_ready: the launcher did not end within {LIMIT_S} s (see its log)")
        if code != 0:
            sys.exit(f"time_to_ready: the launcher ended with {code}")
    elif mode == "direct":
        key, command = sys.argv[2], sys.argv[3:]
        write_token(os.path.dirname(os.path.abspath(command[0])), key)
        start = time.monotonic()
        app = subprocess.Popen(command, cwd=os.path.dirname(os.path.abspath(command[0])),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        elapsed = None
        stop = threading.Timer(LIMIT_S, app.kill)
        stop.start()
        for line in app.stdout:
            if "ready file written" in line:
                elapsed = time.monotonic() - start
                break
        stop.cancel()
        app.kill()
        app.wait()
        if elapsed is None:
            sys.exit("time_to_ready: the application never said it was ready")
    else:
        sys.exit(__doc__)
    print(f"ready-ms {elapsed * 1000:.0f}", file=sys.stderr)


if __name__ == "__main__":
    main()
