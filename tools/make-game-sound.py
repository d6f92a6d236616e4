#!/usr/bin/env python3
"""Writes the sample game's catch sound: a short rising blip as a 16-bit mono WAV.

    tools/make-game-sound.py [OUTPUT]   (default: App/Resources/public/sounds/catch.wav)

The output is the same on every run, so the committed file can be made again.
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 22050          # samples per second
SECONDS = 0.14
START_HZ, END_HZ = 660.0, 1320.0
PEAK = 0.6            # of full scale


def samples():
    count = int(RATE * SECONDS)
    phase = 0.0
    for n in range(count):
        t = n / count
        frequency = START_HZ * (END_HZ / START_HZ) ** t   # an even glide up one octave
        phase += 2 * math.pi * frequency / RATE
        attack = min(1.0, n / (0.004 * RATE))             # no click at the start
        envelope = attack * math.exp(-5.0 * t) * (1.0 - t)  # fades out to silence
        yield int(32767 * PEAK * envelope * math.sin(phase))


def main():
    root = Path(__file__).resolve().parent.parent
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "App/Resources/public/sounds/catch.wav"
    output.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(output), "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(RATE)
        wav.writeframes(b"".join(struct.pack("<h", s) for s in samples()))


if __name__ == "__main__":
    main()
