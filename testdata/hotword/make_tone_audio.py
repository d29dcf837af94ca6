#!/usr/bin/python3
"""Writes tone_demo.wav: 16 kHz mono audio for the demo tone hotword model.

  python3 testdata/hotword/make_tone_audio.py testdata/hotword/tone_demo.wav

Two hotwords (250 ms near 800 Hz then 250 ms near 1600 Hz, each mixed with a
harmonic "voice") among distractors that the model must not detect: the
tones reversed, each tone alone, a 1200 Hz tone, a white-noise burst and a
voice alone, 1.2 s apart (beyond the scorers' 1 s window, which would
otherwise join "800 Hz alone" and "1600 Hz alone" into a slow hotword). Every
segment has 5 ms raised-cosine ramps; a faint noise floor runs throughout.
The schedule is printed; the README lists it too.
"""
import math
import struct
import sys
import wave

RATE = 16000
VOICE_HIGH = (140.0, 2900.0, 400.0)  # f0, formant, width (Hz)
VOICE_LOW = (110.0, 380.0, 120.0)


class Audio:
    def __init__(self):
        self.samples = []
        self.lcg = 12345
        self.events = []

    def noise(self, scale):
        self.lcg = (self.lcg * 1664525 + 1013904223) & 0xFFFFFFFF
        return ((self.lcg >> 16) - 32768) / scale

    def segment(self, label, ms, tone=0.0, amplitude=8000.0, voice=None, voice_amplitude=3000.0,
                noise=0.0):
        n = ms * RATE // 1000
        ramp = 5 * RATE // 1000
        start = len(self.samples)
        for i in range(n):
            t = (start + i) / RATE
            gain = 1.0
            if i < ramp:
                gain = 0.5 - 0.5 * math.cos(math.pi * i / ramp)
            if n - 1 - i < ramp:
                gain = 0.5 - 0.5 * math.cos(math.pi * (n - 1 - i) / ramp)
            x = 0.0
            if tone:
                x += amplitude * math.sin(2 * math.pi * tone * t)
            if voice:
                f0, formant, width = voice
                h = 1
                while f0 * h < 4000.0:
                    d = (f0 * h - formant) / width
                    x += voice_amplitude * math.exp(-0.5 * d * d) * math.sin(
                        2 * math.pi * f0 * h * t + h)
                    h += 1
            if noise:
                x += self.noise(noise)
            x = x * gain + self.noise(300.0)
            self.samples.append(max(-32768, min(32767, int(round(x)))))
        if label:
            self.events.append((start / RATE, (start + n) / RATE, label))
        return self

    def silence(self, ms):
        return self.segment(None, ms)


def main(path):
    a = Audio()
    gap = 1200  # ms between events: longer than the scorers' 1 s window
    a.silence(500)
    a.segment("hotword (voice high): 800 Hz", 250, 800.0, voice=VOICE_HIGH)
    a.segment("hotword (voice high): 1600 Hz", 250, 1600.0, voice=VOICE_HIGH)
    a.silence(gap)
    a.segment("reversed: 1600 Hz", 250, 1600.0, voice=VOICE_HIGH)
    a.segment("reversed: 800 Hz", 250, 800.0, voice=VOICE_HIGH)
    a.silence(gap)
    a.segment("800 Hz alone", 500, 800.0)
    a.silence(gap)
    a.segment("1600 Hz alone", 500, 1600.0)
    a.silence(gap)
    a.segment("1200 Hz tone", 500, 1200.0)
    a.silence(gap)
    a.segment("white noise burst", 500, noise=4.0)
    a.silence(gap)
    a.segment("voice alone", 500, voice=VOICE_HIGH)
    a.silence(gap)
    a.segment("hotword (voice low): 800 Hz", 250, 800.0, voice=VOICE_LOW)
    a.segment("hotword (voice low): 1600 Hz", 250, 1600.0, voice=VOICE_LOW)
    a.silence(700)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(a.samples), *a.samples))
    for start, end, label in a.events:
        print("%6.2f - %6.2f s  %s" % (start, end, label))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tone_demo.wav")
