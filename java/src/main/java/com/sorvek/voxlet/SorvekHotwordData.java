package com.sorvek.voxlet;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Objects;

/**
 * A loaded hotword model, ready to be shared by any number of {@link SorvekHotwordRecognizer}s.
 *
 * <p>The model bytes are copied and decoded once: the front end is set up for the given sample
 * rate and channel count, the coarse, fine and (optional) speaker networks and their scorers are
 * built, and the model id's checksum is verified. The object is read-only afterwards; recognizers
 * on different threads may use it at the same time.
 *
 * <pre>{@code
 * try (SorvekHotwordData model = SorvekHotwordData.fromFile(Path.of("hotword.bin"), 16000);
 *     SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(model)) {
 *   for (SorvekHotwordRecognizer.Detection d : recognizer.detect(pcm)) {
 *     System.out.println(d);
 *   }
 * }
 * }</pre>
 *
 * <p>Audio with several channels is interleaved frame by frame. A model whose hotword network
 * listens to one channel uses channel {@code channelToUse}; a model whose network takes several
 * channels side by side uses them all.
 *
 * <p>Recognizers borrow the native model. {@link #close()} therefore waits for them: the native
 * model is released when the data object has been closed and the last recognizer built from it
 * has been closed, whichever comes later.
 */
public final class SorvekHotwordData implements AutoCloseable {
  static {
    NativeLibrary.load();
  }

  // The native model; read by SorvekHotwordRecognizer's native code. 0 once released.
  long nativeHotwordData;

  private final int sampleRate;
  private final int numChannels;
  private final int channelToUse;
  private final boolean coarseDisabled;
  private final SharedModelLifetime lifetime =
      new SharedModelLifetime("SorvekHotwordData", this::releaseModel);

  /**
   * Loads a model for mono audio; see {@link #SorvekHotwordData(byte[], int, int, int, boolean)}.
   *
   * @param model the bytes of a hotword model file
   * @param sampleRate sample rate of the audio the recognizers will receive, in Hz
   */
  public SorvekHotwordData(byte[] model, int sampleRate) {
    this(model, sampleRate, 1, 0, false);
  }

  /**
   * Loads a model.
   *
   * @param model the bytes of a hotword model file
   * @param sampleRate sample rate of the audio the recognizers will receive, in Hz
   * @param numChannels interleaved channels of that audio (1 for mono)
   * @param channelToUse the channel that a single-channel hotword network listens to
   * @param disableCoarse run the fine network on every processing step instead of only after the
   *     small coarse network has fired (more accurate at the first frames of a hotword, and more
   *     expensive)
   * @throws IllegalArgumentException if the model is null or cannot be loaded for this sample
   *     rate and channel count (the reason is in the log under the tag "Voxlet"), or if the
   *     channel arguments do not fit together
   */
  public SorvekHotwordData(
      byte[] model, int sampleRate, int numChannels, int channelToUse, boolean disableCoarse) {
    nativeHotwordData = nativeNew(model, sampleRate, numChannels, channelToUse, disableCoarse);
    this.sampleRate = sampleRate;
    this.numChannels = numChannels;
    this.channelToUse = channelToUse;
    this.coarseDisabled = disableCoarse;
  }

  /**
   * Loads a model file for mono audio; see {@link #SorvekHotwordData(byte[], int)}.
   *
   * @param path the model file
   * @param sampleRate the rate of the audio the recognizers will receive, in Hz
   * @return the loaded model
   * @throws IOException if the file cannot be read
   */
  public static SorvekHotwordData fromFile(Path path, int sampleRate) throws IOException {
    return new SorvekHotwordData(Files.readAllBytes(Objects.requireNonNull(path, "path")), sampleRate);
  }

  /** {@return the sample rate the model was loaded for, in Hz} */
  public int getSampleRate() {
    return sampleRate;
  }

  /** {@return interleaved channels of the audio the recognizers receive} */
  public int getNumChannels() {
    return numChannels;
  }

  /** {@return the channel a single-channel hotword network listens to} */
  public int getChannelToUse() {
    return channelToUse;
  }

  /** {@return true if the coarse network was switched off at loading} */
  public boolean isCoarseDisabled() {
    return coarseDisabled;
  }

  /**
   * Bytes of audio (all channels) in one processing step. Any amount can be processed; handing
   * the recognizer whole steps keeps its latency lowest.
   *
   * @return the bytes of one processing step
   */
  public synchronized int getIdealBufferBytes() {
    lifetime.ensureOpen();
    return nativeIdealBufferBytes(nativeHotwordData);
  }

  /** {@return milliseconds of audio in one processing step} */
  public int getStepMillis() {
    long bytesPerSecond = 2L * numChannels * sampleRate;
    return (int) (getIdealBufferBytes() * 1000L / bytesPerSecond);
  }

  /**
   * {@return the model's id (its last 22 characters are the file's checksum), or null if it has
   * none}
   */
  public synchronized String getModelId() {
    lifetime.ensureOpen();
    return nativeGetHotwordModelId(nativeHotwordData);
  }

  /**
   * {@return true if the model has a speaker network: recognizers can verify and enroll speakers}
   */
  public synchronized boolean isSpeakerVerificationEnabled() {
    lifetime.ensureOpen();
    return nativeIsSpeakerVerificationEnabled(nativeHotwordData);
  }

  /**
   * True if {@code speakerModel} is a speaker model of this model's verifier (made by a
   * recognizer on this model or a model with the same verifier).
   *
   * @param speakerModel a serialized speaker model
   * @return whether recognizers on this model can use it
   * @throws UnsupportedOperationException if the model has no speaker verification
   * @throws IllegalArgumentException if speakerModel is null
   */
  public synchronized boolean isSpeakerModelCompatible(byte[] speakerModel) {
    lifetime.ensureOpen();
    return nativeIsSpeakerModelCompatible(nativeHotwordData, speakerModel);
  }

  /**
   * How many failed speaker verifications the model allows before voice unlock is refused (0 to
   * 255, as the model configures it).
   *
   * @return the number of attempts
   * @throws UnsupportedOperationException if the model has no speaker verification
   */
  public synchronized int getMaxImpostorAttemptsForVoiceUnlock() {
    lifetime.ensureOpen();
    return nativeMaxNumImpostorAttemptsForVoiceUnlock(nativeHotwordData);
  }

  /** {@return true once {@link #close()} has been called} */
  public synchronized boolean isClosed() {
    return lifetime.isClosed();
  }

  /**
   * Closes the model. The native model is released now if no recognizer built from it is open,
   * otherwise when the last of them is closed. Closing twice is harmless.
   */
  @Override
  public synchronized void close() {
    lifetime.close();
  }

  // Called by SorvekHotwordRecognizer around its native object's life.
  synchronized void acquire() {
    lifetime.acquire();
  }

  synchronized void release() {
    lifetime.release();
  }

  private void releaseModel() {
    if (nativeHotwordData != 0) {
      nativeClose(nativeHotwordData);
      nativeHotwordData = 0;
    }
  }

  // Native methods; package-private for the tests.
  static native long nativeNew(
      byte[] hotwordDataBytes,
      int sampleRate,
      int numChannels,
      int channelToUse,
      boolean disableCoarse);

  static native void nativeClose(long handle);

  static native String nativeGetHotwordModelId(long handle);

  static native boolean nativeIsSpeakerVerificationEnabled(long handle);

  static native boolean nativeIsSpeakerModelCompatible(long handle, byte[] speakerModel);

  static native int nativeMaxNumImpostorAttemptsForVoiceUnlock(long handle);

  static native int nativeIdealBufferBytes(long handle);
}
