package com.sorvek.voxlet;

import java.io.IOException;
import java.io.InputStream;
import java.util.Arrays;
import java.util.Objects;

/**
 * An {@link InputStream} of microphone audio with the echo of the played
 * (reference) audio removed.
 *
 * <p>Both signals are 16-bit signed little-endian mono PCM at the same sample
 * rate. The reference comes either from a second stream, read in step with the
 * microphone, or is pushed by the caller with {@link #writeReference}:
 *
 * <pre>{@code
 * try (EchoCancellingInputStream in =
 *     new EchoCancellingInputStream(microphone, played, 16000, config)) {
 *   byte[] buffer = new byte[in.getIdealReadSize()];
 *   int n;
 *   while ((n = in.read(buffer)) > 0) {
 *     consume(buffer, n);   // echo-free PCM
 *   }
 * }
 * }</pre>
 *
 * <p>The stream first finds the delay between the two signals (unless the
 * configuration gives it): while it does, the microphone audio passes through
 * unchanged, delayed by the native sample buffer (about 1.3 s with every
 * field at its default, 1.5 s with the recommended configuration of
 * {@code testdata/echo_canceller}). Once it has {@linkplain #isLatched() latched}, every
 * microphone sample is paired with the reference sample it echoes and the echo
 * is erased frame by frame. At the end of the microphone stream the audio still
 * held natively is flushed, so the output has as many samples as the
 * microphone stream (a trailing odd byte is dropped).
 *
 * <p>The configuration is a serialized {@code EchoCancellerConfig} (the tagged
 * struct format; {@code voxlet model build} makes one from JSON). An empty
 * array selects every default.
 *
 * <p>The reference must never fall behind the microphone, and while the stream
 * aligns it needs some reference ahead of the microphone (300 ms with every
 * field at its default, 880 ms with the recommended configuration): it reads
 * ahead from the reference stream as needed.
 * When the reference stream ends early, or when a caller has not pushed
 * enough, the missing reference is taken as silence. While the stream aligns it may keep reference
 * audio that the aligner does not need yet; that backlog is limited to
 * {@link #MAX_REFERENCE_BACKLOG_SECONDS} seconds, beyond which {@code read}
 * throws an {@link IOException}.
 *
 * <h2>Threads</h2>
 *
 * <p>Use one instance from one thread: the stream is meant for a single
 * reader, which also pushes the reference. Misuse is safe, though: reads and
 * {@link #writeReference} calls from several threads run one after the other
 * (which thread receives which bytes is then unspecified), and
 * {@link #close()} may be called from any thread at any time. It waits for a
 * native call in progress to end (never for the streams), releases the native
 * echo canceller and closes both streams; every read that has not yet taken
 * its bytes, and every later read, then throws an {@link IOException}.
 */
public final class EchoCancellingInputStream extends InputStream {
  static {
    NativeLibrary.load();
  }

  /** Largest reference backlog held while aligning, in seconds of audio. */
  public static final int MAX_REFERENCE_BACKLOG_SECONDS = 120;

  private final InputStream microphone;
  private final InputStream reference; // null when the caller pushes the reference
  private final int sampleRate;

  // The native echo canceller; 0 once closed. Read and changed only while
  // holding nativeLock, which a native call holds for its duration, so that
  // close() from another thread never frees it under a running call.
  private final Object nativeLock = new Object();
  private long nativeEchoCanceller;
  private volatile boolean closed;

  // Serializes reads and writeReference: the buffers below belong to the
  // call in progress.
  private final Object readLock = new Object();

  // Written by nativeProcess.
  int referenceInputBufferWritePos;
  int mixedInputBufferWritePos;
  boolean latched;
  int alignmentIndex;

  private final byte[] mixedBuffer;
  private int mixedPending = -1; // a microphone byte that waits for its partner
  private byte[] referenceBuffer;
  private int referenceOddByte = -1;
  private long microphoneBytes; // bytes taken from the microphone so far (even)
  private long referenceBytes; // reference bytes supplied so far (even), padding included
  private final byte[] readBuffer;

  private final StreamOutput output;
  private boolean microphoneEnded;
  private boolean referenceEnded;
  private boolean finished;
  private int endPaddings;

  /**
   * Creates a stream that reads the reference from a second stream.
   *
   * @param microphone the mixed signal: 16-bit little-endian mono PCM
   * @param reference the played signal, same format and rate
   * @param sampleRate the rate of both, in Hz
   * @param echoCancellerConfig a serialized {@code EchoCancellerConfig}
   * @throws IllegalArgumentException if the configuration cannot be parsed
   * @throws OutOfMemoryError if the echo canceller cannot be built for this
   *     configuration and rate
   */
  public EchoCancellingInputStream(
      InputStream microphone, InputStream reference, int sampleRate, byte[] echoCancellerConfig) {
    this(microphone, Objects.requireNonNull(reference, "reference"), sampleRate,
        echoCancellerConfig, true);
  }

  /**
   * Creates a stream whose reference the caller pushes with
   * {@link #writeReference}, before reading the microphone audio it echoes in.
   *
   * @param microphone the mixed signal: 16-bit little-endian mono PCM
   * @param sampleRate its rate, in Hz
   * @param echoCancellerConfig a serialized {@code EchoCancellerConfig}
   */
  public EchoCancellingInputStream(
      InputStream microphone, int sampleRate, byte[] echoCancellerConfig) {
    this(microphone, null, sampleRate, echoCancellerConfig, true);
  }

  private EchoCancellingInputStream(
      InputStream microphone,
      InputStream reference,
      int sampleRate,
      byte[] echoCancellerConfig,
      boolean internal) {
    this.microphone = Objects.requireNonNull(microphone, "microphone");
    this.reference = reference;
    this.sampleRate = sampleRate;
    long handle = nativeNew(echoCancellerConfig, sampleRate);
    try {
      // The native block is at most 2^23 samples (2^24 bytes): the buffers
      // below, up to four blocks, fit Java arrays.
      int ideal = nativeGetIdealOutputSize(handle);
      output = new StreamOutput(Math.max(2, ideal), this::refill);
      mixedBuffer = new byte[Math.max(4, 2 * ideal)];
      readBuffer = new byte[mixedBuffer.length];
      referenceBuffer = new byte[Math.max(4, 4 * ideal)];
    } catch (RuntimeException | Error e) {
      nativeClose(handle); // a failed construction leaves nothing native behind
      throw e;
    }
    nativeEchoCanceller = handle;
  }

  /** {@return the sample rate of both signals, in Hz} */
  public int getSampleRate() {
    return sampleRate;
  }

  /** {@return the native block size, in bytes: reads of this many bytes are served best} */
  public int getIdealReadSize() {
    return output.bytes.length;
  }

  /** {@return whether the stream has found the delay and is erasing the echo} */
  public boolean isLatched() {
    return latched;
  }

  /**
   * The position in the reference of the sample that lines up with the first
   * microphone sample, by the latest estimate: microphone sample n pairs with
   * reference sample n + index.
   *
   * <p>The echo delay is minus this index, in samples: reference sample r is
   * heard as microphone sample r + delay, so the delay is positive (and the
   * index negative) when the echo arrives after its reference, as it does when
   * both streams start together.
   *
   * @return the alignment index, in samples
   */
  public int getAlignmentIndex() {
    return alignmentIndex;
  }

  /**
   * Appends reference audio (for a stream created without a reference stream).
   *
   * @param b 16-bit little-endian mono PCM (an odd last byte waits for the next call)
   * @param off where in {@code b} the audio starts
   * @param len the number of bytes
   * @throws IllegalStateException if this stream reads its reference from a stream
   * @throws IOException if the stream is closed or the backlog limit is exceeded
   */
  public void writeReference(byte[] b, int off, int len) throws IOException {
    Objects.checkFromIndexSize(off, len, b.length);
    if (reference != null) {
      throw new IllegalStateException("the reference is read from a stream");
    }
    synchronized (readLock) {
      ensureOpen();
      appendReference(b, off, len);
    }
  }

  /**
   * Reads one byte of echo-free PCM.
   *
   * @return the byte, or -1 at the end of the stream
   * @throws IOException if the stream has been closed or a source fails
   */
  @Override
  public int read() throws IOException {
    synchronized (readLock) {
      ensureOpen();
      return output.read();
    }
  }

  /**
   * Reads echo-free PCM. Blocks until at least one byte is available or the
   * microphone stream ends.
   *
   * @param b the buffer the bytes go into
   * @param off where in {@code b} the first byte goes
   * @param len the most bytes to read
   * @return the number of bytes read, or -1 at the end of the stream
   * @throws IOException if the stream has been closed (also while this read
   *     waits), a source fails or the reference backlog limit is exceeded
   */
  @Override
  public int read(byte[] b, int off, int len) throws IOException {
    synchronized (readLock) {
      ensureOpen();
      return output.read(b, off, len);
    }
  }

  /**
   * Bytes that can be read without running the echo canceller.
   *
   * @return the number of bytes already processed and not yet read
   * @throws IOException if the stream has been closed
   */
  @Override
  public int available() throws IOException {
    ensureOpen();
    return output.available();
  }

  /** Produces more output; returns false when nothing more will come. */
  private boolean refill() throws IOException {
    ensureOpen();
    output.filled(0);
    if (finished) {
      return false;
    }
    readMicrophone();
    supplyReference();
    int produced;
    synchronized (nativeLock) {
      ensureNative(); // close() may have run while the streams were read
      produced =
          nativeProcess(
              nativeEchoCanceller,
              mixedBuffer,
              mixedInputBufferWritePos,
              referenceBuffer,
              referenceInputBufferWritePos,
              output.bytes,
              0,
              output.bytes.length);
    }
    if (produced > 0) {
      output.filled(produced);
      return true;
    }
    if (produced == 0) {
      return true; // input was taken or the phase changed: go on
    }
    // Nothing happened. With the microphone finished, microphone audio still
    // waiting here needs reference beyond the microphone's end (the pairing
    // looks ahead by the alignment): give it silence, a bounded number of
    // times. Then what is held natively is all that is left: flush it.
    if (microphoneEnded && mixedInputBufferWritePos > 0 && endPaddings < 4) {
      endPaddings++;
      int lead = (int) Math.min(Math.abs((long) alignmentIndex), 10L * sampleRate);
      int gap = mixedInputBufferWritePos + 2 * lead;
      appendReference(new byte[gap], 0, gap);
      return true;
    }
    if (microphoneEnded) {
      int flushed;
      synchronized (nativeLock) {
        ensureNative();
        flushed = nativeFlush(nativeEchoCanceller, output.bytes, 0, output.bytes.length);
      }
      if (flushed > 0) {
        output.filled(flushed);
        return true;
      }
      finished = true;
      return false;
    }
    if (mixedInputBufferWritePos == mixedBuffer.length) {
      // The aligner wants reference ahead of the microphone (its reference
      // window is longer than its microphone window): read ahead, or, when no
      // more reference will come, take it as silence.
      if (reference != null && !referenceEnded) {
        int n = reference.read(readBuffer, 0, readBuffer.length);
        if (n < 0) {
          referenceEnded = true;
        } else {
          appendReference(readBuffer, 0, n);
        }
      } else {
        appendReference(new byte[readBuffer.length], 0, readBuffer.length);
      }
    }
    return true;
  }

  private void readMicrophone() throws IOException {
    if (microphoneEnded) {
      return;
    }
    int room = mixedBuffer.length - mixedInputBufferWritePos;
    if (mixedPending >= 0 && room > 0) {
      int n = microphone.read(mixedBuffer, mixedInputBufferWritePos + 1, room - 1);
      if (n < 0) {
        microphoneEnded = true; // the odd byte has no partner: dropped
        return;
      }
      mixedBuffer[mixedInputBufferWritePos] = (byte) mixedPending;
      mixedPending = -1;
      addMicrophone(n + 1);
    } else if (room > 0) {
      int n = microphone.read(mixedBuffer, mixedInputBufferWritePos, room);
      if (n < 0) {
        microphoneEnded = true;
        return;
      }
      addMicrophone(n);
    }
  }

  // Takes n new bytes at mixedInputBufferWritePos, keeping an odd last byte aside.
  private void addMicrophone(int n) {
    int total = mixedInputBufferWritePos + n;
    if ((total & 1) != 0) {
      mixedPending = mixedBuffer[total - 1] & 0xff;
      total--;
      n--;
    }
    mixedInputBufferWritePos = total;
    microphoneBytes += n;
  }

  // Brings the reference level with the microphone: from the reference stream
  // while it lasts, then (and for pushed references) as silence.
  private void supplyReference() throws IOException {
    while (reference != null && !referenceEnded && referenceBytes < microphoneBytes) {
      int want = (int) Math.min(readBuffer.length, microphoneBytes - referenceBytes);
      int n = reference.read(readBuffer, 0, want);
      if (n < 0) {
        referenceEnded = true;
      } else {
        appendReference(readBuffer, 0, n);
      }
    }
    if (referenceBytes < microphoneBytes) {
      int gap = (int) (microphoneBytes - referenceBytes);
      appendReference(new byte[gap], 0, gap);
    }
  }

  private void appendReference(byte[] b, int off, int len) throws IOException {
    if (len == 0) {
      return;
    }
    int need = referenceInputBufferWritePos + len + 1;
    if (need > referenceBuffer.length) {
      long limit = 2L * sampleRate * MAX_REFERENCE_BACKLOG_SECONDS;
      if (need > limit && need > 4 * mixedBuffer.length) {
        throw new IOException("reference backlog exceeds " + MAX_REFERENCE_BACKLOG_SECONDS + " s");
      }
      referenceBuffer = Arrays.copyOf(referenceBuffer, Math.max(need, 2 * referenceBuffer.length));
    }
    int pos = referenceInputBufferWritePos;
    if (referenceOddByte >= 0) {
      referenceBuffer[pos++] = (byte) referenceOddByte;
      referenceOddByte = -1;
    }
    System.arraycopy(b, off, referenceBuffer, pos, len);
    pos += len;
    if ((pos & 1) != 0) {
      referenceOddByte = referenceBuffer[pos - 1] & 0xff;
      pos--;
    }
    referenceBytes += pos - referenceInputBufferWritePos;
    referenceInputBufferWritePos = pos;
  }

  private void ensureOpen() throws IOException {
    if (closed) {
      throw new IOException("EchoCancellingInputStream has been closed");
    }
  }

  // The same, holding nativeLock: the handle itself is the final word.
  private void ensureNative() throws IOException {
    if (nativeEchoCanceller == 0) {
      throw new IOException("EchoCancellingInputStream has been closed");
    }
  }

  /**
   * Releases the native echo canceller and closes both streams. Closing twice
   * is harmless, and so is closing from another thread while a read runs: see
   * the class description.
   *
   * @throws IOException if closing a stream fails
   */
  @Override
  public void close() throws IOException {
    closed = true;
    synchronized (nativeLock) {
      if (nativeEchoCanceller != 0) {
        nativeClose(nativeEchoCanceller);
        nativeEchoCanceller = 0;
      }
    }
    try {
      microphone.close();
    } finally {
      if (reference != null) {
        reference.close();
      }
    }
  }

  // Native methods; package-private for the tests.
  static native long nativeNew(byte[] echoCancellerConfig, int sampleRate);

  native void nativeClose(long handle);

  native int nativeProcess(
      long handle,
      byte[] mixedInput,
      int mixedBytesRead,
      byte[] referenceInput,
      int referenceBytesRead,
      byte[] output,
      int outputByteOffset,
      int outputSizeBytes);

  native int nativeFlush(long handle, byte[] output, int outputByteOffset, int outputSizeBytes);

  native int nativeGetIdealOutputSize(long handle);
}
