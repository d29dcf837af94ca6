package com.sorvek.voxlet;

import java.util.Objects;

/** Conversions of 16-bit PCM between Java's sample arrays and the byte form the native code takes. */
final class Pcm {
  private Pcm() {}

  /**
   * {@code length} samples from {@code samples[offset]} on as 16-bit signed little-endian bytes
   * (two per sample).
   *
   * @throws IndexOutOfBoundsException if the range is outside {@code samples}
   */
  static byte[] toLittleEndianBytes(short[] samples, int offset, int length) {
    Objects.checkFromIndexSize(offset, length, samples.length);
    byte[] pcm = new byte[2 * length];
    for (int i = 0; i < length; i++) {
      short s = samples[offset + i];
      pcm[2 * i] = (byte) s;
      pcm[2 * i + 1] = (byte) (s >> 8);
    }
    return pcm;
  }
}
