#!/usr/bin/env python3
"""Logs when each stream into the sound server's sinks opens and closes, as the server announces
it (`pactl subscribe`), one line each on a monotonic clock:

    <seconds> new <stream>
    <seconds> remove <stream>

Every chime is one stream of its own, so the streams tell chimes apart that overlap in the sink's
recording. The first line, "watching", comes with the first event of any kind the server sends:
from then on no stream is missed (a client that connects, `pactl info`, makes one). Runs until the
server goes or until it is ended (SIGTERM).
"""
import os
import re
import signal
import subprocess
import sys
import time

events = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE, text=True,
                          env=dict(os.environ, LC_ALL="C"))


def end(*_):
    events.kill()
    sys.exit(0)


signal.signal(signal.SIGTERM, end)
pattern = re.compile(r"Event '(new|remove)' on sink-input #(\d+)")
first = True
for line in events.stdout:
    if first:
        print("watching", flush=True)
        first = False
    found = pattern.match(line)
    if found:
        print(f"{time.monotonic():.4f} {found[1]} {found[2]}", flush=True)
