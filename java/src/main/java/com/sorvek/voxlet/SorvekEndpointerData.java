package com.sorvek.voxlet;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Objects;

/**
 * A loaded endpointer model, ready to be shared by any number of {@link SorvekEndpointer}s.
 *
 * <p>The model bytes are copied and decoded once: the front end is set up for the given sample
 * rate, the network and the speech/non-speech state machine are built, and the model id's
 * checksum is verified. The object is read-only afterwards; endpointers on different threads may
 * use it at the same time.
 *
 * <pre>{@code
 * try (SorvekEndpointerData model = SorvekEndpointerData.fromFile(path, 16000);
 *     SorvekEndpointer endpointer = new SorvekEndpointer(model)) {
 *   for (SorvekEndpointer.Event e : endpointer.process(pcm)) {
 *     System.out.println(e);
 *   }
 * }
 * }</pre>
 *
 * <p>Endpointers borrow the native model. {@link #close()} therefore waits for them: the native
 * model is released when the data object has been closed and the last endpointer built from it
 * has been closed, whichever comes later.
 */
public final class SorvekEndpointerData implements AutoCloseable {
  static {
    NativeLibrary.load();
  }

  // The native model; read by SorvekEndpointer's native code. 0 once released.
  long nativeEndpointerData;

  private final int sampleRate;
  private final SharedModelLifetime lifetime =
      new SharedModelLifetime("SorvekEndpointerData", this::releaseModel);

  /**
   * Loads a model.
   *
   * @param model the bytes of an endpointer model file
   * @param sampleRate sample rate of the audio the endpointers will receive, in Hz
   * @throws IllegalArgumentException if the model is null or cannot be loaded for this sample
   *     rate (the reason is in the log under the tag "Voxlet")
   */
  public SorvekEndpointerData(byte[] model, int sampleRate) {
    nativeEndpointerData = nativeNew(model, sampleRate);
    this.sampleRate = sampleRate;
  }

  /**
   * Loads a model file; see {@link #SorvekEndpointerData(byte[], int)}.
   *
   * @param path the model file
   * @param sampleRate the rate of the audio the endpointers will receive, in Hz
   * @return the loaded model
   * @throws IOException if the file cannot be read
   */
  public static SorvekEndpointerData fromFile(Path path, int sampleRate) throws IOException {
    return new SorvekEndpointerData(Files.readAllBytes(Objects.requireNonNull(path, "path")), sampleRate);
  }

  /** {@return the sample rate the model was loaded for, in Hz} */
  public int getSampleRate() {
    return sampleRate;
  }

  /** {@return bytes of 16-bit mono audio in one processing step of the endpointer} */
  public synchronized int getIdealBufferBytes() {
    lifetime.ensureOpen();
    return nativeIdealBufferBytes(nativeEndpointerData);
  }

  /** {@return milliseconds of audio in one processing step} */
  public int getStepMillis() {
    long bytesPerSecond = 2L * sampleRate;
    return (int) (getIdealBufferBytes() * 1000L / bytesPerSecond);
  }

  /**
   * {@return the model's id (its last 22 characters are the file's checksum), or null if it has
   * none}
   */
  public synchronized String getModelId() {
    lifetime.ensureOpen();
    return nativeGetEndpointerModelId(nativeEndpointerData);
  }

  /** {@return true once {@link #close()} has been called} */
  public synchronized boolean isClosed() {
    return lifetime.isClosed();
  }

  /**
   * Closes the model. The native model is released now if no endpointer built from it is open,
   * otherwise when the last of them is closed. Closing twice is harmless.
   */
  @Override
  public synchronized void close() {
    lifetime.close();
  }

  // Called by SorvekEndpointer around its native object's life.
  synchronized void acquire() {
    lifetime.acquire();
  }

  synchronized void release() {
    lifetime.release();
  }

  private void releaseModel() {
    if (nativeEndpointerData != 0) {
      nativeClose(nativeEndpointerData);
      nativeEndpointerData = 0;
    }
  }

  // Native methods; package-private for the tests.
  static native long nativeNew(byte[] endpointerDataBytes, int sampleRate);

  static native void nativeClose(long handle);

  static native int nativeIdealBufferBytes(long handle);

  static native String nativeGetEndpointerModelId(long handle);
}
