#!/usr/bin/env python3
"""Counts the chimes in a recording of a sound server's null sink.

    count-chimes.py <raw recording: signed 16-bit little-endian, mono, 44100 Hz>
    count-chimes.py <raw recording> <streams log (watch-streams.py)> <expected chimes>

A burst is a run of non-silent samples: 10 ms windows whose peak exceeds a small threshold,
joined while the gaps between them stay under 200 ms. With the recording alone, prints the number
of bursts on the first line, then one line per burst: its start and its length in seconds.

With the log of the streams into the sink as well, each chime is told apart by its stream, also
where chimes overlap into one burst. Checks that there are as many streams as expected, each open
at least as long as a chime, and that every stream is heard: its start falls where a burst is,
every burst begins with the start of a stream and ends a chime's length after the last stream
that starts in it, a burst of one chime is as long as one chime, and no burst is left that no
stream began (a chime broken up, or a sound from elsewhere). The recording and the log have clocks
of their own: they are lined up by the bursts' starts. Prints the number of chimes heard on the
first line, then one line per burst: its start, its length and the starts of its chimes (from its
own start). Exits with 1 and a last line "fault: ..." when a check fails.
"""
import array
import statistics
import sys

RATE = 44100
WINDOW = RATE // 100
THRESHOLD = 200
GAP_WINDOWS = 20
# A whole chime heard alone: its burst's length, in seconds.
CHIME_SHORTEST = 0.28
CHIME_LONGEST = 0.45
# How far a chime's sound may start from its stream's opening as the server announced it, beside
# the others' (the chime program's and the server's delays, which vary with the machine's load).
SLACK = 0.25


def bursts_of(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) - len(data) % 2])
    if sys.byteorder != "little":
        samples.byteswap()
    found = []
    start = last = None
    for w in range(len(samples) // WINDOW):
        chunk = samples[w * WINDOW:(w + 1) * WINDOW]
        if max(chunk) > THRESHOLD or -min(chunk) > THRESHOLD:
            if start is None or w - last > GAP_WINDOWS:
                if start is not None:
                    found.append((start, last))
                start = w
            last = w
    if start is not None:
        found.append((start, last))
    # (start, end) in seconds
    return [(first / 100, (final + 1) / 100) for first, final in found]


def streams_of(path):
    """[(opened, closed or None)] in the order they opened."""
    opened = {}
    closed = {}
    with open(path) as f:
        for line in f:
            if line.startswith("watching"):
                continue
            seconds, event, stream = line.split()
            if event == "new":
                opened[stream] = float(seconds)
            elif stream in opened:
                closed[stream] = float(seconds)
    return sorted((when, closed.get(stream)) for stream, when in opened.items())


def assign(bursts, streams, offset):
    """The burst each stream's chime sounds in, None for a stream that is not heard."""
    result = []
    for opened, _ in streams:
        heard = opened + offset
        result.append(next((i for i, (start, end) in enumerate(bursts)
                            if start - SLACK <= heard <= end - CHIME_SHORTEST + SLACK), None))
    return result


def check(bursts, streams, expected):
    """(chimes heard, lines to print, fault or None)"""
    if len(streams) != expected:
        return 0, [], f"{len(streams)} chime streams for {expected} notifications"
    for opened, closed in streams:
        if closed is None:
            return 0, [], f"a chime's stream opened at {opened:.2f} was still open at the end"
        if closed - opened < CHIME_SHORTEST:
            return 0, [], (f"a chime's stream closed {closed - opened:.2f} s after it opened, "
                           "before its chime could have played")
    if not streams:
        return 0, [], ("a sound with no chime's stream" if bursts else None)
    if not bursts:
        return 0, [], f"nothing heard of {len(streams)} chimes"
    # Lined up by the first burst and the first stream, then by every burst and the first stream
    # heard in it.
    where = assign(bursts, streams, bursts[0][0] - streams[0][0])
    firsts = {}
    for (opened, _), burst in zip(streams, where):
        if burst is not None and burst not in firsts:
            firsts[burst] = bursts[burst][0] - opened
    if firsts:
        where = assign(bursts, streams, statistics.median(firsts.values()))
    lines = []
    fault = None
    heard = sum(1 for burst in where if burst is not None)
    for i, (start, end) in enumerate(bursts):
        starts = [opened for (opened, _), burst in zip(streams, where) if burst == i]
        if not starts:
            lines.append(f"{start:.2f} {end - start:.2f} chimes=0")
            fault = fault or (f"a sound at {start:.2f} that no chime's stream began (a chime "
                              "broken up, or another sound)")
            continue
        offset = start - starts[0]
        lines.append(f"{start:.2f} {end - start:.2f} chimes={len(starts)} at " +
                     " ".join(f"{s - starts[0]:.2f}" for s in starts))
        tail = end - (starts[-1] + offset)
        if len(starts) == 1 and not CHIME_SHORTEST <= end - start <= CHIME_LONGEST:
            fault = fault or f"the chime at {start:.2f} broken up or cut: {end - start:.2f} s"
        elif not CHIME_SHORTEST - SLACK <= tail <= CHIME_LONGEST + SLACK:
            fault = fault or (f"the chimes at {start:.2f} end {tail:.2f} s after the last of "
                              "them began: one broken up or cut")
    if fault is None and heard < len(streams):
        missed = next(opened for (opened, _), burst in zip(streams, where) if burst is None)
        fault = (f"{len(streams) - heard} of {len(streams)} chimes not heard (the first opened "
                 f"{missed - streams[0][0]:.2f} s after the first chime's)")
    return heard, lines, fault


def main():
    bursts = bursts_of(sys.argv[1])
    if len(sys.argv) < 4:
        print(len(bursts))
        for start, end in bursts:
            print(f"{start:.2f} {end - start:.2f}")
        return 0
    heard, lines, fault = check(bursts, streams_of(sys.argv[2]), int(sys.argv[3]))
    print(heard)
    for line in lines:
        print(line)
    if fault:
        print(f"fault: {fault}")
        return 1
    return 0


sys.exit(main())
