package com.sorvek.voxlet.demo;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.function.BooleanSupplier;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/** 16-bit little-endian mono PCM: WAV files in and out, samples, energies. */
final class Pcm {
  private Pcm() {}

  /** A mono recording: little-endian 16-bit samples and their rate. */
  static final class Audio {
    final byte[] bytes;
    final int rate;

    Audio(byte[] bytes, int rate) {
      this.bytes = bytes;
      this.rate = rate;
    }

    int samples() {
      return bytes.length / 2;
    }

    double seconds() {
      return samples() / (double) rate;
    }
  }

  /** Reads a mono 16-bit PCM WAV file (either byte order; returned little-endian). */
  static Audio read(Path path) throws IOException {
    try (AudioInputStream in = AudioSystem.getAudioInputStream(path.toFile())) {
      AudioFormat f = in.getFormat();
      if (f.getEncoding() != AudioFormat.Encoding.PCM_SIGNED || f.getSampleSizeInBits() != 16
          || f.getChannels() != 1) {
        throw new IOException(path + ": expected 16-bit signed mono PCM, found " + f);
      }
      byte[] b = in.readAllBytes();
      if (f.isBigEndian()) {
        for (int i = 0; i + 1 < b.length; i += 2) {
          byte t = b[i];
          b[i] = b[i + 1];
          b[i + 1] = t;
        }
      }
      return new Audio(b, Math.round(f.getSampleRate()));
    } catch (UnsupportedAudioFileException e) {
      throw new IOException(path + ": not a WAV file Java can read", e);
    }
  }

  /** Writes little-endian mono PCM as a 16-bit WAV file. */
  static void write(Path path, byte[] pcm, int rate) throws IOException {
    AudioFormat f = new AudioFormat(rate, 16, 1, true, false);
    try (AudioInputStream in = new AudioInputStream(new ByteArrayInputStream(pcm), f, pcm.length / 2)) {
      File file = path.toFile();
      AudioSystem.write(in, AudioFileFormat.Type.WAVE, file);
    }
  }

  /** Reads a stream to its end in reads of {@code chunk} bytes. */
  static byte[] readAll(InputStream in, int chunk) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] b = new byte[chunk];
    int n;
    while ((n = in.read(b)) > 0) {
      out.write(b, 0, n);
    }
    return out.toByteArray();
  }

  static int sample(byte[] pcm, int i) {
    return (short) ((pcm[2 * i] & 0xff) | (pcm[2 * i + 1] << 8));
  }

  /** Samples as floats in [-1, 1). */
  static float[] floats(byte[] pcm) {
    float[] x = new float[pcm.length / 2];
    for (int i = 0; i < x.length; i++) {
      x[i] = sample(pcm, i) / 32768f;
    }
    return x;
  }

  /**
   * An InputStream that keeps a copy of everything read through it. With a gate, it hands out
   * at most one 16-bit sample per read until the gate opens, and remembers how many bytes it had
   * handed out then.
   */
  static final class Tap extends InputStream {
    private final InputStream source;
    private final ByteArrayOutputStream copy = new ByteArrayOutputStream();
    private BooleanSupplier gate;
    private long openedAt = -1;

    Tap(InputStream source) {
      this.source = source;
    }

    @Override
    public int read() throws IOException {
      int b = source.read();
      if (b >= 0) {
        copy.write(b);
      }
      return b;
    }

    /** Reads one sample at a time until {@code open} returns true. */
    void gate(BooleanSupplier open) {
      gate = open;
    }

    /** Bytes handed out when the gate opened, or -1 while it is closed (or without a gate). */
    long openedAt() {
      return openedAt;
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
      if (gate != null) {
        if (gate.getAsBoolean()) {
          openedAt = copy.size();
          gate = null;
        } else {
          len = Math.min(len, 2 - (copy.size() & 1));
        }
      }
      int n = source.read(b, off, len);
      if (n > 0) {
        copy.write(b, off, n);
      }
      return n;
    }

    /** Bytes read so far. */
    long count() {
      return copy.size();
    }

    byte[] bytes() {
      return copy.toByteArray();
    }

    @Override
    public void close() throws IOException {
      source.close();
    }
  }
}
