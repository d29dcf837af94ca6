package com.sorvek.voxlet;

import java.io.IOException;
import java.io.InputStream;
import java.util.Objects;

/**
 * An {@link InputStream} that lowers the sample rate of a stream of 16-bit
 * signed little-endian mono PCM, for example from 48 kHz or 44.1 kHz to 16 kHz.
 *
 * <p>Wrap the source and read decimated PCM from this stream:
 *
 * <pre>{@code
 * try (DecimatingInputStream in = new DecimatingInputStream(microphone, 48000, 16000)) {
 *   byte[] buffer = new byte[640];
 *   int n;
 *   while ((n = in.read(buffer)) > 0) {
 *     consume(buffer, n);   // 16 kHz PCM
 *   }
 * }
 * }</pre>
 *
 * <p>Filtering is integer fixed point in native code: 16000&rarr;8000 and
 * 32000&rarr;16000 use a half-band filter, 24000&rarr;16000, 44100&rarr;16000 and
 * 48000&rarr;16000 dedicated filters, and every other pair a rational stage
 * followed by 2:1 stages. The output does not depend on how the source
 * delivers its bytes. At the end of the source the samples still held by the
 * filter (a few milliseconds) are not delivered.
 *
 * <h2>Threads</h2>
 *
 * <p>Use one instance from one thread: the stream is meant for a single
 * reader. Misuse is safe, though: reads from several threads run one after
 * the other (which thread receives which bytes is then unspecified), and
 * {@link #close()} may be called from any thread at any time. It waits for a
 * native call in progress to end (never for the source), releases the native
 * decimator and closes the source; every read that has not yet taken its
 * bytes, and every later read, then throws an {@link IOException}.
 */
public final class DecimatingInputStream extends InputStream {
  static {
    NativeLibrary.load();
  }

  /** Default size of the native working buffer, in input samples. */
  public static final int DEFAULT_BUFFER_SAMPLES = 4096;

  // The input buffer holds the working buffer and the filter's extra samples
  // (15 at most), two bytes each, in one Java array.
  private static final int MAX_EXTRA_SAMPLES = 15;
  private static final int MAX_ARRAY_BYTES = Integer.MAX_VALUE - 8;

  /** Largest size of the native working buffer, in input samples. */
  public static final int MAX_BUFFER_SAMPLES = MAX_ARRAY_BYTES / 2 - MAX_EXTRA_SAMPLES;

  private final InputStream source;
  private final int inputSampleRate;
  private final int outputSampleRate;

  // The native decimator; 0 once closed. Read and changed only while holding
  // nativeLock, which a native call holds for its duration, so that close()
  // from another thread never frees the decimator under a running call.
  private final Object nativeLock = new Object();
  private long nativeDecimator;
  private volatile boolean closed;

  // Serializes reads: the buffers below belong to the read in progress.
  private final Object readLock = new Object();

  // Input bytes waiting to be decimated; nativeProcess moves the unconsumed
  // tail to the front and stores its size here.
  private final byte[] inputBuffer;
  int inputBufferWritePos; // written by nativeProcess
  // A source may deliver an odd number of bytes; the odd byte waits here.
  private int pendingOddByte = -1;

  private final StreamOutput output;
  private boolean sourceEnded;

  /**
   * Creates a decimating stream with the default buffer size.
   *
   * @param source 16-bit little-endian mono PCM at {@code inputSampleRate}
   * @param inputSampleRate rate of the source in Hz
   * @param outputSampleRate rate of this stream in Hz, lower than the input rate
   * @throws IllegalArgumentException if a rate is not positive or the output
   *     rate is not below the input rate
   */
  public DecimatingInputStream(InputStream source, int inputSampleRate, int outputSampleRate) {
    this(source, inputSampleRate, outputSampleRate, DEFAULT_BUFFER_SAMPLES);
  }

  /**
   * Creates a decimating stream.
   *
   * @param source 16-bit little-endian mono PCM at {@code inputSampleRate}
   * @param inputSampleRate rate of the source in Hz
   * @param outputSampleRate rate of this stream in Hz, lower than the input rate
   * @param idealBufferSize size of the native working buffer in input samples
   *     (at least 6 for 44100&rarr;16000, at most {@link #MAX_BUFFER_SAMPLES});
   *     the stream holds about four bytes per sample of it in Java arrays
   * @throws IllegalArgumentException if a rate or the buffer size is not
   *     positive, the output rate is not below the input rate or the buffer
   *     size is above {@link #MAX_BUFFER_SAMPLES}
   * @throws OutOfMemoryError if the buffers cannot be allocated (nothing is
   *     left allocated then)
   */
  public DecimatingInputStream(
      InputStream source, int inputSampleRate, int outputSampleRate, int idealBufferSize) {
    this.source = Objects.requireNonNull(source, "source");
    this.inputSampleRate = inputSampleRate;
    this.outputSampleRate = outputSampleRate;
    // Java arrays hold at most about 2^31 bytes: refuse what they cannot hold
    // before anything native exists.
    if (idealBufferSize > MAX_BUFFER_SAMPLES) {
      throw new IllegalArgumentException(
          "idealBufferSize must be at most " + MAX_BUFFER_SAMPLES + ", got " + idealBufferSize);
    }
    long handle = nativeNew(inputSampleRate, outputSampleRate, idealBufferSize);
    try {
      long extra = nativeGetExtraSamplesNeededInInput(handle);
      inputBuffer = new byte[Math.toIntExact(2 * (idealBufferSize + extra))];
      output = new StreamOutput(2 * idealBufferSize, this::refill);
    } catch (RuntimeException | Error e) {
      nativeClose(handle); // a failed construction leaves nothing native behind
      throw e;
    }
    nativeDecimator = handle;
  }

  /** {@return the rate of the source in Hz} */
  public int getInputSampleRate() {
    return inputSampleRate;
  }

  /** {@return the rate of this stream in Hz} */
  public int getOutputSampleRate() {
    return outputSampleRate;
  }

  /**
   * Reads one byte of decimated PCM.
   *
   * @return the byte, or -1 at the end of the stream
   * @throws IOException if the stream has been closed or the source fails
   */
  @Override
  public int read() throws IOException {
    synchronized (readLock) {
      ensureOpen();
      return output.read();
    }
  }

  /**
   * Reads decimated PCM. Blocks until at least one byte is available or the
   * source ends.
   *
   * @param b the buffer the bytes go into
   * @param off where in {@code b} the first byte goes
   * @param len the most bytes to read
   * @return the number of bytes read, or -1 at the end of the stream
   * @throws IOException if the stream has been closed (also while this read
   *     waits) or the source fails
   */
  @Override
  public int read(byte[] b, int off, int len) throws IOException {
    synchronized (readLock) {
      ensureOpen();
      return output.read(b, off, len);
    }
  }

  /**
   * Bytes that can be read without running the decimator.
   *
   * @return the number of bytes already decimated and not yet read
   * @throws IOException if the stream has been closed
   */
  @Override
  public int available() throws IOException {
    ensureOpen();
    return output.available();
  }

  /** Runs the decimator once; returns false when nothing more will come. */
  private boolean refill() throws IOException {
    ensureOpen();
    if (!sourceEnded) {
      int room = inputBuffer.length - inputBufferWritePos;
      if (pendingOddByte >= 0 && room > 0) {
        inputBuffer[inputBufferWritePos++] = (byte) pendingOddByte;
        pendingOddByte = -1;
        room--;
      }
      if (room > 0) {
        int n = source.read(inputBuffer, inputBufferWritePos, room);
        if (n < 0) {
          sourceEnded = true;
        } else {
          inputBufferWritePos += n;
        }
      }
    }
    int evenLength = inputBufferWritePos & ~1;
    if ((inputBufferWritePos & 1) != 0) {
      pendingOddByte = inputBuffer[evenLength] & 0xff;
    }
    long produced;
    synchronized (nativeLock) {
      // close() may have run while the source was read.
      if (nativeDecimator == 0) {
        throw new IOException("DecimatingInputStream has been closed");
      }
      produced =
          nativeProcess(
              nativeDecimator, inputBuffer, evenLength, output.bytes, 0, output.bytes.length);
    }
    output.filled((int) produced);
    if (produced == 0 && inputBufferWritePos == inputBuffer.length) {
      throw new IOException("decimator made no progress on a full input buffer");
    }
    return produced > 0 || !sourceEnded;
  }

  private void ensureOpen() throws IOException {
    if (closed) {
      throw new IOException("DecimatingInputStream has been closed");
    }
  }

  /**
   * Releases the native decimator and closes the source. Closing twice is
   * harmless, and so is closing from another thread while a read runs: see
   * the class description.
   *
   * @throws IOException if closing the source fails
   */
  @Override
  public void close() throws IOException {
    closed = true;
    synchronized (nativeLock) {
      if (nativeDecimator != 0) {
        nativeClose(nativeDecimator);
        nativeDecimator = 0;
      }
    }
    source.close();
  }

  // Native methods; package-private for the tests.
  static native long nativeNew(int inputSampleRate, int outputSampleRate, int idealBufferSize);

  native long nativeGetExtraSamplesNeededInInput(long handle);

  native void nativeClose(long handle);

  native long nativeProcess(
      long handle, byte[] input, int inputLength, byte[] output, int outputOffset, int outputLength);
}
