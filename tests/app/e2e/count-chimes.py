#!/usr/bin/env python3
"""Counts the chimes in a recording of a sound server's null sink.

    count-chimes.py <raw recording: signed 16-bit little-endian, mono, 44100 Hz>

A chime is a burst of non-silent samples: 10 ms windows whose peak exceeds a small threshold,
joined while the gaps between them stay under 200 ms. Prints the number of bursts on the first
line, then one line per burst: its start and its length in seconds.
"""
import array
import sys

RATE = 44100
WINDOW = RATE // 100
THRESHOLD = 200
GAP_WINDOWS = 20

samples = array.array("h")
with open(sys.argv[1], "rb") as f:
    data = f.read()
samples.frombytes(data[: len(data) - len(data) % 2])
if sys.byteorder != "little":
    samples.byteswap()

bursts = []
start = last = None
for w in range(len(samples) // WINDOW):
    chunk = samples[w * WINDOW:(w + 1) * WINDOW]
    if max(chunk) > THRESHOLD or -min(chunk) > THRESHOLD:
        if start is None or w - last > GAP_WINDOWS:
            if start is not None:
                bursts.append((start, last))
            start = w
        last = w
if start is not None:
    bursts.append((start, last))

print(len(bursts))
for first, final in bursts:
    print(f"{first / 100:.2f} {(final - first + 1) / 100:.2f}")
