package com.sorvek.voxlet;

import java.io.IOException;
import java.util.Objects;

/**
 * The output side of the native streams: bytes that the native stage wrote into {@link #bytes}
 * and the stream has not handed out yet ({@code [start, end)}), and the {@code InputStream} reads
 * over them, which ask the stream for more when all have been read.
 */
final class StreamOutput {
  /** Runs the native stage once; returns false when nothing more will come. */
  interface Refill {
    boolean refill() throws IOException;
  }

  /** The array the native stage writes into, from index 0. */
  final byte[] bytes;

  private final Refill refill;
  private int start;
  private int end;

  StreamOutput(int size, Refill refill) {
    bytes = new byte[size];
    this.refill = refill;
  }

  /** The native stage wrote {@code length} new bytes at the start of {@link #bytes}. */
  void filled(int length) {
    start = 0;
    end = length;
  }

  /** Bytes that can be read without refilling. */
  int available() {
    return end - start;
  }

  /** {@link java.io.InputStream#read()}: one byte, or -1 at the end of the stream. */
  int read() throws IOException {
    byte[] one = new byte[1];
    int n = read(one, 0, 1);
    return n < 0 ? -1 : one[0] & 0xff;
  }

  /**
   * {@link java.io.InputStream#read(byte[], int, int)}: refills until at least one byte is
   * available or nothing more will come.
   *
   * @return the number of bytes read, or -1 at the end of the stream
   */
  int read(byte[] b, int off, int len) throws IOException {
    Objects.checkFromIndexSize(off, len, b.length);
    if (len == 0) {
      return 0;
    }
    while (start == end) {
      if (!refill.refill()) {
        return -1;
      }
    }
    int n = Math.min(len, end - start);
    System.arraycopy(bytes, start, b, off, n);
    start += n;
    return n;
  }
}
