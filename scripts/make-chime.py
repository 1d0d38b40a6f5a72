#!/usr/bin/env python3
"""Writes resources/sounds/moneySFX1.wav: the short coin chime played for purchase alerts.

Two decaying sine partials (a bright strike and a fifth above it that enters a moment later),
0.35 s, 44.1 kHz, mono, 16-bit PCM. Only the standard library is used, so the sound can be
rebuilt anywhere: python3 scripts/make-chime.py
"""
import math
import pathlib
import struct
import wave

RATE = 44100
DURATION = 0.35
PARTIALS = (
    # frequency (Hz), start (s), amplitude, decay rate (1/s)
    (1318.51, 0.000, 0.55, 14.0),  # E6
    (1975.53, 0.060, 0.45, 11.0),  # B6
)
ATTACK = 0.004  # a few milliseconds of fade-in keep the strike free of clicks
RELEASE = 0.030  # and the tail fades to silence before the file ends


def sample(t):
    value = 0.0
    for frequency, start, amplitude, decay in PARTIALS:
        local = t - start
        if local < 0:
            continue
        envelope = amplitude * math.exp(-decay * local) * min(1.0, local / ATTACK)
        value += envelope * math.sin(2 * math.pi * frequency * local)
    remaining = DURATION - t
    if remaining < RELEASE:
        value *= max(0.0, remaining / RELEASE)
    return value


def main():
    frames = int(RATE * DURATION)
    pcm = bytearray()
    for index in range(frames):
        value = max(-1.0, min(1.0, sample(index / RATE)))
        pcm += struct.pack("<h", int(round(value * 32767 * 0.8)))
    target = pathlib.Path(__file__).resolve().parent.parent / "resources" / "sounds" / "moneySFX1.wav"
    target.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(target), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(pcm))
    print(target)


if __name__ == "__main__":
    main()
