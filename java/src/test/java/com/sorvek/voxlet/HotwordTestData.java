package com.sorvek.voxlet;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * The demo tone hotword model of testdata/hotword (its "hotword" is about 800 Hz then about 1600
 * Hz, phrase "low high"), the variants of testdata/hotword/java, and audio for them.
 */
final class HotwordTestData {
  static final int RATE = 16000;
  /** Bytes of one processing step of mono audio (10 ms). */
  static final int STEP_BYTES = 320;
  static final String PHRASE = "low high";
  static final String MODEL_ID_PREFIX = "voxlet-demo-tone-hotword/1";

  private HotwordTestData() {}

  static Path dir() {
    return Path.of(System.getProperty("voxlet.testdata", "testdata"), "hotword");
  }

  static byte[] bytes(Path path) {
    try {
      return Files.readAllBytes(path);
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** tone_model.bin: coarse, fine and speaker networks. */
  static byte[] model() {
    return bytes(dir().resolve("tone_model.bin"));
  }

  /** A variant of testdata/hotword/java (tone_no_speaker, tone_two_channel, ...). */
  static byte[] variant(String name) {
    return bytes(dir().resolve("java").resolve(name + ".bin"));
  }

  /** tone_demo.wav as 16-bit little-endian PCM: hotwords at 0.5 s and 12.4 s, distractors. */
  static byte[] demo() {
    try (AudioInputStream in = AudioSystem.getAudioInputStream(dir().resolve("tone_demo.wav").toFile())) {
      return in.readAllBytes();
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    } catch (UnsupportedAudioFileException e) {
      throw new IllegalStateException(e);
    }
  }

  /** Interleaves mono PCM channels of equal length into frames. */
  static byte[] interleave(byte[]... channels) {
    int n = channels[0].length / 2;
    byte[] out = new byte[2 * n * channels.length];
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < channels.length; c++) {
        out[2 * (i * channels.length + c)] = channels[c][2 * i];
        out[2 * (i * channels.length + c) + 1] = channels[c][2 * i + 1];
      }
    }
    return out;
  }

  /** A harmonic voice: fundamental f0, harmonics weighted by a Gaussian envelope around formant. */
  record Voice(double f0, double formant, double width) {}

  static final Voice NO_VOICE = new Voice(0, 0, 1);
  /** Energy near 2.5-3.2 kHz. */
  static final Voice HIGH_VOICE = new Voice(140, 2900, 400);
  /** Energy near 300-500 Hz. */
  static final Voice LOW_VOICE = new Voice(110, 380, 120);

  /**
   * 16 kHz mono audio from tones, voices and silence over a faint noise floor (a fixed linear
   * congruential generator), every segment with 5 ms raised-cosine ramps: the same kind of audio
   * as testdata/hotword/make_tone_audio.py.
   */
  static final class ToneAudio {
    private final ByteArrayOutputStream pcm = new ByteArrayOutputStream();
    private long position;
    private int lcg = 12345;

    ToneAudio silence(int ms) {
      return segment(ms, 0, 0, NO_VOICE, 0);
    }

    ToneAudio tone(double hz, int ms) {
      return segment(ms, hz, 8000, NO_VOICE, 0);
    }

    /** The two-tone hotword spoken by {@code v}, its tones scaled by {@code scale}. */
    ToneAudio hotword(Voice v, double scale) {
      segment(250, 800, 8000 * scale, v, 3000);
      return segment(250, 1600, 8000 * scale, v, 3000);
    }

    ToneAudio hotword(Voice v) {
      return hotword(v, 1.0);
    }

    ToneAudio segment(int ms, double hz, double amplitude, Voice v, double voiceAmplitude) {
      int n = ms * RATE / 1000;
      int ramp = 5 * RATE / 1000;
      for (int i = 0; i < n; i++) {
        double t = (double) position++ / RATE;
        double gain = 1.0;
        if (i < ramp) {
          gain = 0.5 - 0.5 * Math.cos(Math.PI * i / ramp);
        }
        if (n - 1 - i < ramp) {
          gain = 0.5 - 0.5 * Math.cos(Math.PI * (n - 1 - i) / ramp);
        }
        double x = 0;
        if (hz > 0) {
          x += amplitude * Math.sin(2 * Math.PI * hz * t);
        }
        if (v.f0() > 0) {
          for (int h = 1; v.f0() * h < 4000; h++) {
            double f = v.f0() * h;
            double d = (f - v.formant()) / v.width();
            x += voiceAmplitude * Math.exp(-0.5 * d * d) * Math.sin(2 * Math.PI * f * t + h);
          }
        }
        x *= gain;
        lcg = lcg * 1664525 + 1013904223;
        x += ((lcg >>> 16) - 32768) / 300.0;
        long s = Math.round(Math.max(-32768, Math.min(32767, x)));
        pcm.write((int) s & 0xFF);
        pcm.write((int) (s >> 8) & 0xFF);
      }
      return this;
    }

    byte[] pcm() {
      return pcm.toByteArray();
    }
  }

  /** Silence, the hotword spoken by v, silence. */
  static byte[] utterance(Voice v) {
    return new ToneAudio().silence(300).hotword(v).silence(300).pcm();
  }
}
