#!/usr/bin/python3
"""Writes golden_input.wav: 3 s of 16 kHz mono 16-bit test audio for the
front end's golden test (Python standard library only, fixed seed).

  0.0 - 0.3 s  quiet noise
  0.3 - 1.0 s  two steady tones (440 Hz and 1200 Hz) over noise
  1.0 - 2.2 s  a linear chirp from 150 Hz to 7000 Hz over noise
  2.2 - 2.6 s  loud white noise (drives the gain control down fast)
  2.6 - 3.0 s  a quiet 3000 Hz tone over quiet noise

Usage: testdata/frontend/make_golden_input.py testdata/frontend/golden_input.wav
"""
import math
import random
import struct
import sys
import wave

RATE = 16000


def sample(n, rng):
    t = n / RATE
    if t < 0.3:
        v = rng.gauss(0, 30)
    elif t < 1.0:
        v = 4000 * math.sin(2 * math.pi * 440 * t) + 2000 * math.sin(2 * math.pi * 1200 * t) + rng.gauss(0, 100)
    elif t < 2.2:
        u = t - 1.0
        f0, f1, d = 150.0, 7000.0, 1.2
        phase = 2 * math.pi * (f0 * u + (f1 - f0) * u * u / (2 * d))
        v = 6000 * math.sin(phase) + rng.gauss(0, 100)
    elif t < 2.6:
        v = rng.gauss(0, 6000)
    else:
        v = 300 * math.sin(2 * math.pi * 3000 * t) + rng.gauss(0, 30)
    return max(-32768, min(32767, int(round(v))))


def main():
    rng = random.Random(20261220)
    frames = b"".join(struct.pack("<h", sample(n, rng)) for n in range(3 * RATE))
    with wave.open(sys.argv[1], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


if __name__ == "__main__":
    main()
