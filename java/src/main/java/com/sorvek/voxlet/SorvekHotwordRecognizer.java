package com.sorvek.voxlet;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * Finds a hotword in a stream of 16-bit signed little-endian PCM and, with a model that has
 * speaker verification, tells whose voice said it.
 *
 * <p>The audio goes through a front end (filterbank features every few milliseconds); a small
 * coarse network watches every processing step, and when it fires a larger fine network replays
 * the last second of features and decides. A detection can then be checked against enrolled
 * speaker models.
 *
 * <h2>Detecting</h2>
 *
 * <pre>{@code
 * try (SorvekHotwordData model = SorvekHotwordData.fromFile(Path.of("hotword.bin"), 16000);
 *     SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(model)) {
 *   for (SorvekHotwordRecognizer.Detection d : recognizer.detect(pcm)) {
 *     System.out.println(d.getPhrase() + " at " + d.getStartMillis() + " ms");
 *   }
 * }
 * }</pre>
 *
 * <p>{@link #detect(byte[], int, int)} takes any amount of audio, runs every processing step it
 * completes, and starts over after each detection (as a host that hands over to speech
 * recognition does). {@link #process(byte[], int, int)} is the lower-level form: it stops at a
 * detection and leaves the recognizer as it is, so that the caller can adapt a speaker model or
 * make a new one from the audio of the detection before calling {@link #reset()}.
 *
 * <h2>Result objects are reused</h2>
 *
 * {@link #process(byte[], int, int)} returns the same {@link SorvekHotwordResult} on every call,
 * with the same {@link SorvekHotwordResult.HotwordResult} and {@link
 * SorvekHotwordResult.SpeakerResult} objects inside; the native code overwrites their fields on
 * each call. Copy what you keep, or use {@link #detect(byte[], int, int)}, whose {@link
 * Detection}s are immutable copies.
 *
 * <h2>Speakers</h2>
 *
 * <p>A recognizer created with speaker models verifies every detection against them ({@link
 * SorvekHotwordResult#speakerResult}, {@link Detection#getSpeaker()}). Enrollment makes a speaker
 * model from a few utterances of the hotword:
 *
 * <pre>{@code
 * try (SorvekHotwordRecognizer.Enrollment enrollment = SorvekHotwordRecognizer.enroll(model)) {
 *   for (byte[] utterance : utterances) {
 *     enrollment.addUtterance(utterance);
 *   }
 *   byte[] speaker = enrollment.getSpeakerModel();
 * }
 * }</pre>
 *
 * <p>An instance is not for concurrent use (its methods are synchronized). Close it before its
 * {@link SorvekHotwordData}, or close both in any order: the model is released after the last
 * recognizer using it.
 */
public final class SorvekHotwordRecognizer implements AutoCloseable {
  static {
    NativeLibrary.load();
  }

  /**
   * What one processing call found. The recognizer owns one instance and overwrites it on every
   * call; so are the objects it refers to.
   */
  public static final class SorvekHotwordResult {
    /** Bytes of the given audio (all channels) that were used. */
    public int bytesConsumed;

    /** Always true after a call. */
    public boolean speechDetected;

    /** True if a detection was accepted; the audio after {@link #bytesConsumed} was not used. */
    public boolean hotwordDetected;

    /**
     * One entry per hotword of the model, describing the last processing step of the call (all
     * false and 0 when the fine network did not run in it; the phrase then keeps its value).
     */
    public HotwordResult[] hotwordResults;

    /**
     * The speaker verification of the detection, or null when none ran in this call (always
     * null for a recognizer without speaker models).
     */
    public SpeakerResult speakerResult;

    /** An empty result, as the native code creates it. */
    public SorvekHotwordResult() {}

    /** {@return the first hotword that fired, or null} */
    public HotwordResult getDetectedHotword() {
      if (hotwordResults != null) {
        for (HotwordResult h : hotwordResults) {
          if (h.hotwordFired) {
            return h;
          }
        }
      }
      return null;
    }

    /** The fine network's verdict on one hotword. */
    public static final class HotwordResult {
      /** The hotword fired in this step. */
      public boolean hotwordFired;

      /** It fired below its threshold (accepted only with speaker or enrollment support). */
      public boolean hotwordLowConfidence;

      /** Score from 0 to 1. */
      public float hotwordScore;

      /** Start of the hotword, in ms since the recognizer was created or reset. */
      public long hotwordStartTime;

      /** End of the hotword, in ms since the recognizer was created or reset. */
      public long hotwordEndTime;

      /** The score was already falling: the hotword has ended. */
      public boolean hotwordEndHint;

      /** Signal power over the hotword (set when it fired). */
      public float hotwordPower;

      /** Signal power before the hotword (set when it fired). */
      public float backgroundPower;

      /** The hotword's phrase as the model names it (null until the fine network first ran). */
      public String phrase;

      /** An empty result, as the native code creates it. */
      public HotwordResult() {}

      @Override
      public String toString() {
        return String.format(
            "\"%s\" fired=%b low=%b score=%.3f %d-%d ms", phrase, hotwordFired,
            hotwordLowConfidence, hotwordScore, hotwordStartTime, hotwordEndTime);
      }
    }

    /** Whose voice said the hotword. */
    public static final class SpeakerResult {
      /** Index of the best-scoring speaker model, -1 when no model is trained. */
      public int bestSpeaker;

      /** The best score reached {@link #threshold}. */
      public boolean speakerDetected;

      /** The best score reached {@link #adaptationThreshold}: worth folding into the model. */
      public boolean shouldAdapt;

      /** The best score reached {@link #authenticationThreshold}. */
      public boolean authenticated;

      /** One similarity from 0 to 1 per speaker model, in the order they were given. */
      public float[] speakerScores;

      /** The model's labelled score intervals, each marked whether the best score is inside. */
      public ConfidenceInterval[] confidenceIntervals;

      /** The model's detection threshold, from 0 to 1. */
      public float threshold;

      /** The model's adaptation threshold, from 0 to 1. */
      public float adaptationThreshold;

      /** The model's authentication threshold, from 0 to 1. */
      public float authenticationThreshold;

      /** An empty result, as the native code creates it. */
      public SpeakerResult() {}
    }

    /** A labelled score range [left, right). */
    public static final class ConfidenceInterval {
      /** The interval's label, as the model gives it. */
      public int label;

      /** The best speaker score lies in [left, right). */
      public boolean fired;

      /** The lower end of the range, from 0 to 1 (inside it). */
      public float left;

      /** The upper end of the range, from 0 to 1 (outside it). */
      public float right;

      /** An empty interval, as the native code creates it. */
      public ConfidenceInterval() {}
    }
  }

  /** A speaker model after adaptation. A new object on every call. */
  public static final class AdaptSpeakerModelResult {
    /** The serialized speaker model. */
    public byte[] speakerModel;

    /** 1 - 1 / (utterances + 1): 0.5 after one utterance, 0.667 after two, ... */
    public float modelScore;

    /** An empty result, as the native code creates it. */
    public AdaptSpeakerModelResult() {}
  }

  /** A speaker verification: an immutable copy of a {@link SorvekHotwordResult.SpeakerResult}. */
  public static final class SpeakerVerification {
    private final int bestSpeaker;
    private final boolean detected;
    private final boolean shouldAdapt;
    private final boolean authenticated;
    private final float[] scores;
    private final List<Integer> intervalLabels;

    SpeakerVerification(SorvekHotwordResult.SpeakerResult s) {
      bestSpeaker = s.bestSpeaker;
      detected = s.speakerDetected;
      shouldAdapt = s.shouldAdapt;
      authenticated = s.authenticated;
      scores = s.speakerScores.clone();
      List<Integer> labels = new ArrayList<>();
      for (SorvekHotwordResult.ConfidenceInterval c : s.confidenceIntervals) {
        if (c.fired) {
          labels.add(c.label);
        }
      }
      intervalLabels = Collections.unmodifiableList(labels);
    }

    /** {@return the index of the best-matching speaker model, -1 when none is trained} */
    public int getBestSpeaker() {
      return bestSpeaker;
    }

    /** {@return whether the best match reached the model's detection threshold} */
    public boolean isSpeakerDetected() {
      return detected;
    }

    /** {@return whether the best match is good enough to fold into its speaker model} */
    public boolean shouldAdapt() {
      return shouldAdapt;
    }

    /** {@return whether the best match reached the authentication threshold} */
    public boolean isAuthenticated() {
      return authenticated;
    }

    /** {@return similarity (0 to 1) to each speaker model} */
    public float[] getScores() {
      return scores.clone();
    }

    /** {@return labels of the model's confidence intervals that hold the best score} */
    public List<Integer> getIntervalLabels() {
      return intervalLabels;
    }

    @Override
    public String toString() {
      return "speaker " + bestSpeaker + (detected ? " detected" : " not detected")
          + (authenticated ? ", authenticated" : "") + ", scores " + Arrays.toString(scores);
    }
  }

  /** One accepted detection, copied out of the result objects. */
  public static final class Detection {
    private final int hotwordIndex;
    private final String phrase;
    private final float score;
    private final boolean lowConfidence;
    private final long startMillis;
    private final long endMillis;
    private final float hotwordPower;
    private final float backgroundPower;
    private final SpeakerVerification speaker;

    Detection(int index, SorvekHotwordResult.HotwordResult h, long offsetMillis,
        SpeakerVerification speaker) {
      hotwordIndex = index;
      phrase = h.phrase;
      score = h.hotwordScore;
      lowConfidence = h.hotwordLowConfidence;
      startMillis = offsetMillis + h.hotwordStartTime;
      endMillis = offsetMillis + h.hotwordEndTime;
      hotwordPower = h.hotwordPower;
      backgroundPower = h.backgroundPower;
      this.speaker = speaker;
    }

    /** {@return the index of the hotword among the model's hotwords} */
    public int getHotwordIndex() {
      return hotwordIndex;
    }

    /** {@return the hotword's phrase as the model names it (may be null)} */
    public String getPhrase() {
      return phrase;
    }

    /** {@return the fine network's score of the hotword, from 0 to 1} */
    public float getScore() {
      return score;
    }

    /**
     * {@return whether the detection was accepted below the hotword's threshold (thanks to the
     * speaker or enrollment mode)}
     */
    public boolean isLowConfidence() {
      return lowConfidence;
    }

    /**
     * {@return the start of the hotword in ms since the recognizer was created (or explicitly
     * reset)}
     */
    public long getStartMillis() {
      return startMillis;
    }

    /**
     * {@return the end of the hotword in ms since the recognizer was created (or explicitly reset)}
     */
    public long getEndMillis() {
      return endMillis;
    }

    /** {@return the signal power over the hotword} */
    public float getHotwordPower() {
      return hotwordPower;
    }

    /** {@return the signal power before the hotword} */
    public float getBackgroundPower() {
      return backgroundPower;
    }

    /** {@return the speaker verification, or null without speaker models} */
    public SpeakerVerification getSpeaker() {
      return speaker;
    }

    @Override
    public String toString() {
      return String.format(
          "\"%s\" score %.3f%s, %d - %d ms%s", phrase, score, lowConfidence ? " (low)" : "",
          startMillis, endMillis, speaker == null ? "" : ", " + speaker);
    }
  }

  /**
   * Makes a speaker model from utterances of the hotword. Each utterance is searched for the
   * hotword (in enrollment mode, which accepts slightly weaker detections); the audio of the
   * detection is folded into the model, every utterance with the same weight.
   */
  public static final class Enrollment implements AutoCloseable {
    private final SorvekHotwordRecognizer recognizer;
    private byte[] speakerModel;
    private float modelScore;
    private int utterances;
    private boolean closed;

    Enrollment(SorvekHotwordData data) {
      if (!Objects.requireNonNull(data, "hotwordData is null.").isSpeakerVerificationEnabled()) {
        throw new UnsupportedOperationException(
            "Speaker verification is not supported with the given data");
      }
      recognizer = new SorvekHotwordRecognizer(data);
    }

    /**
     * Adds all of {@code audio}; see {@link #addUtterance(byte[], int, int)}.
     *
     * @param audio one utterance
     * @return true if the hotword was found and folded into the model
     */
    public boolean addUtterance(byte[] audio) {
      return addUtterance(audio, 0, audio.length);
    }

    /**
     * Adds one utterance (16-bit little-endian PCM in the model's channel layout).
     *
     * @param audio the utterance
     * @param offset where in {@code audio} it starts
     * @param length its number of bytes
     * @return true if the hotword was found and folded into the model; false if the utterance did
     *     not contain it (the model is unchanged)
     * @throws IllegalStateException if the enrollment has been closed
     */
    public synchronized boolean addUtterance(byte[] audio, int offset, int length) {
      if (closed) {
        throw new IllegalStateException("Enrollment has been closed");
      }
      recognizer.reset();
      recognizer.setEnrollmentMode(true);
      SorvekHotwordResult r = recognizer.process(audio, offset, length);
      if (!r.hotwordDetected) {
        return false;
      }
      AdaptSpeakerModelResult adapted = recognizer.adaptSpeakerModel(0);
      speakerModel = adapted.speakerModel;
      modelScore = adapted.modelScore;
      utterances++;
      return true;
    }

    /** {@return the number of utterances folded into the model so far} */
    public synchronized int getUtteranceCount() {
      return utterances;
    }

    /** {@return the model's score: 0 before the first utterance, then 1 - 1 / (utterances + 1)} */
    public synchronized float getModelScore() {
      return modelScore;
    }

    /** {@return the serialized speaker model, or null before the first accepted utterance} */
    public synchronized byte[] getSpeakerModel() {
      return speakerModel == null ? null : speakerModel.clone();
    }

    /**
     * Releases the recognizer behind the enrollment. The speaker model made so far, its score
     * and the utterance count stay available. Closing twice is harmless.
     */
    @Override
    public synchronized void close() {
      closed = true;
      recognizer.close();
    }
  }

  /**
   * Starts an enrollment on {@code data}.
   *
   * @param data a model with speaker verification; it stays in use until the enrollment is closed
   * @return the enrollment, to close when done
   * @throws UnsupportedOperationException if the model has no speaker verification
   */
  public static Enrollment enroll(SorvekHotwordData data) {
    return new Enrollment(data);
  }

  private final SorvekHotwordData data;
  private long nativeRecognizer;
  private final SorvekHotwordResult result;
  private final int numSpeakerModels;
  private final int frameBytes;
  private final int sampleRate;

  // Audio waits here until it fills one processing step (all channels), the
  // unit handed to the engine.
  private final byte[] pending;
  private int pendingFill;

  private boolean enrollmentMode;
  // Frames handed to the engine since creation, and that count at the last
  // reset (the engine's clock restarts there).
  private long framesProcessed;
  private long framesAtReset;
  private long offsetMillis;

  /**
   * Creates a recognizer without speaker models. On a model with speaker verification it can
   * still make and adapt speaker models ({@link #newSpeakerFromProcessedAudio()}, {@link
   * #adaptSpeakerModel(int)} on index 0), but it verifies nothing.
   *
   * @param data the model; it stays in use until this recognizer is closed
   * @throws NullPointerException if data is null
   * @throws IllegalStateException if data has been closed
   */
  public SorvekHotwordRecognizer(SorvekHotwordData data) {
    this(data, null, false);
  }

  /**
   * Creates a recognizer that verifies every detection against the given speaker models (a null
   * entry leaves its slot empty).
   *
   * @param data a model with speaker verification; it stays in use until this recognizer is closed
   * @param speakerModels serialized speaker models of this model's verifier
   * @throws UnsupportedOperationException if the model has no speaker verification
   * @throws IllegalArgumentException if a speaker model does not belong to this model
   */
  public SorvekHotwordRecognizer(SorvekHotwordData data, byte[]... speakerModels) {
    this(data, speakerModels, true);
  }

  private SorvekHotwordRecognizer(SorvekHotwordData data, byte[][] speakerModels, boolean withModels) {
    this.data = Objects.requireNonNull(data, "hotwordData is null.");
    data.acquire();
    try {
      nativeRecognizer = withModels ? nativeNew(data, speakerModels) : nativeNew(data);
      numSpeakerModels = withModels ? speakerModels.length : 0;
      frameBytes = 2 * data.getNumChannels();
      sampleRate = data.getSampleRate();
      pending = new byte[data.getIdealBufferBytes()];
      // A call without audio processes nothing and hands out the result object.
      result = nativeProcess(nativeRecognizer, pending, 0, 0);
    } catch (RuntimeException | Error e) {
      if (nativeRecognizer != 0) {
        nativeClose(nativeRecognizer);
        nativeRecognizer = 0;
      }
      data.release();
      throw e;
    }
  }

  /** {@return the model this recognizer runs} */
  public SorvekHotwordData getData() {
    return data;
  }

  /**
   * {@return the number of speaker models given at creation (the length of {@code
   * speakerScores})}
   */
  public int getNumSpeakerModels() {
    return numSpeakerModels;
  }

  /**
   * Processes all of {@code audio}; see {@link #process(byte[], int, int)}.
   *
   * @param audio 16-bit little-endian PCM in the model's channel layout
   * @return the recognizer's result object, overwritten by the next call
   */
  public SorvekHotwordResult process(byte[] audio) {
    return process(audio, 0, audio.length);
  }

  /**
   * Processes {@code length} bytes of 16-bit little-endian PCM (interleaved when the model was
   * loaded for several channels) until a detection is accepted or the audio is used up. Any
   * length is accepted: the engine works in processing steps ({@link
   * SorvekHotwordData#getIdealBufferBytes()}), and audio that does not complete one waits for the
   * next call.
   *
   * <p>Returns the recognizer's result object (the same one every time; see the class comment).
   * Its {@code bytesConsumed} counts the bytes of this range that were used: all of them unless
   * {@code hotwordDetected} is set, in which case the rest should be offered again (after a
   * {@link #reset()}, if the detection was handled).
   *
   * @param audio 16-bit little-endian PCM in the model's channel layout
   * @param offset where in {@code audio} the range starts
   * @param length the number of bytes
   * @return the recognizer's result object, overwritten by the next call
   * @throws IllegalStateException if the recognizer has been closed
   * @throws IndexOutOfBoundsException if the range is outside {@code audio}
   */
  public synchronized SorvekHotwordResult process(byte[] audio, int offset, int length) {
    ensureOpen();
    Objects.checkFromIndexSize(offset, length, audio.length);
    // The engine gets one processing step per call, the steps counted from the last reset, so
    // that results do not depend on how the caller splits the stream.
    int used = 0;
    boolean ran = false;
    for (;;) {
      int n = Math.min(pending.length - pendingFill, length - used);
      System.arraycopy(audio, offset + used, pending, pendingFill, n);
      pendingFill += n;
      used += n;
      if (pendingFill < pending.length) {
        break;
      }
      SorvekHotwordResult r = nativeProcess(nativeRecognizer, pending, 0, pendingFill);
      ran = true;
      int consumed = r.bytesConsumed;
      framesProcessed += consumed / frameBytes;
      System.arraycopy(pending, consumed, pending, 0, pendingFill - consumed);
      pendingFill -= consumed;
      if (r.hotwordDetected || consumed == 0) {
        break;
      }
    }
    if (!ran) {
      // Nothing reached the engine: a call without audio clears the result.
      nativeProcess(nativeRecognizer, pending, 0, 0);
    }
    result.bytesConsumed = used;
    return result;
  }

  /**
   * Finds the hotwords in all of {@code audio}; see {@link #detect(byte[], int, int)}.
   *
   * @param audio 16-bit little-endian PCM in the model's channel layout
   * @return the detections, oldest first
   */
  public List<Detection> detect(byte[] audio) {
    return detect(audio, 0, audio.length);
  }

  /**
   * Processes all {@code length} bytes and returns every accepted detection, oldest first. After
   * each detection the recognizer starts over (its front end and networks are reset; enrollment
   * mode stays as set), so a hotword is reported once. Times are milliseconds of this
   * recognizer's stream since creation or the last {@link #reset()}.
   *
   * @param audio 16-bit little-endian PCM in the model's channel layout
   * @param offset where in {@code audio} the range starts
   * @param length the number of bytes
   * @return the detections, oldest first
   * @throws IllegalStateException if the recognizer has been closed
   * @throws IndexOutOfBoundsException if the range is outside {@code audio}
   */
  public synchronized List<Detection> detect(byte[] audio, int offset, int length) {
    List<Detection> found = new ArrayList<>();
    int pos = offset;
    int end = offset + length;
    do {
      SorvekHotwordResult r = process(audio, pos, end - pos);
      pos += r.bytesConsumed;
      if (!r.hotwordDetected) {
        break;
      }
      SpeakerVerification speaker =
          r.speakerResult == null ? null : new SpeakerVerification(r.speakerResult);
      for (int i = 0; i < r.hotwordResults.length; i++) {
        if (r.hotwordResults[i].hotwordFired) {
          found.add(new Detection(i, r.hotwordResults[i], offsetMillis, speaker));
        }
      }
      restart();
    } while (pos < end);
    return found;
  }

  /**
   * Finds the hotwords in 16-bit samples; see {@link #detect(byte[], int, int)}.
   *
   * @param samples the audio, in the model's channel layout
   * @param offset the first sample
   * @param length the number of samples
   * @return the detections, oldest first
   */
  public List<Detection> detect(short[] samples, int offset, int length) {
    byte[] pcm = Pcm.toLittleEndianBytes(samples, offset, length);
    return detect(pcm, 0, pcm.length);
  }

  /**
   * Enrollment mode accepts detections between the hotword's enrollment threshold and its
   * threshold (useful while a user repeats the hotword to enroll). {@link #reset()} turns it off.
   *
   * @param enrollmentMode whether to accept those detections
   */
  public synchronized void setEnrollmentMode(boolean enrollmentMode) {
    ensureOpen();
    nativeSetEnrollmentMode(nativeRecognizer, enrollmentMode);
    this.enrollmentMode = enrollmentMode;
  }

  /**
   * Folds the audio of the last detection into speaker model {@code speakerIndex} and returns the
   * adapted model (a new object each time). Call it after {@link #process(byte[], int, int)}
   * reported a detection, before {@link #reset()}.
   *
   * @param speakerIndex the slot of the speaker model
   * @return the adapted model and its score
   * @throws ArrayIndexOutOfBoundsException if there is no such speaker model slot (a recognizer
   *     made without speaker models on a model with speaker verification has one, index 0)
   */
  public synchronized AdaptSpeakerModelResult adaptSpeakerModel(int speakerIndex) {
    ensureOpen();
    return nativeAdaptSpeakerModel(nativeRecognizer, speakerIndex);
  }

  /**
   * A new one-utterance speaker model from the audio of the last detection. The recognizer's own
   * speaker models are not changed.
   *
   * @return the serialized speaker model
   * @throws UnsupportedOperationException if the model has no speaker verification
   */
  public synchronized byte[] newSpeakerFromProcessedAudio() {
    ensureOpen();
    return nativeNewSpeakerFromProcessedAudio(nativeRecognizer);
  }

  /**
   * Starts over: front end, networks and scorers go back to their initial state, enrollment mode
   * is turned off and the stream clock restarts at 0; audio still waiting for a complete
   * processing step is dropped. Speaker models are kept.
   */
  public synchronized void reset() {
    ensureOpen();
    nativeReset(nativeRecognizer);
    pendingFill = 0;
    enrollmentMode = false;
    framesProcessed = 0;
    framesAtReset = 0;
    offsetMillis = 0;
  }

  // The engine's reset after a detection; the stream clock goes on.
  private void restart() {
    nativeReset(nativeRecognizer);
    if (enrollmentMode) {
      nativeSetEnrollmentMode(nativeRecognizer, true);
    }
    framesAtReset = framesProcessed;
    offsetMillis = framesAtReset * 1000 / sampleRate;
  }

  /**
   * {@return the audio handed to the engine since creation or the last reset, in milliseconds}
   */
  public synchronized long getProcessedMillis() {
    return framesProcessed * 1000 / sampleRate;
  }

  /** Releases the native recognizer. Closing twice is harmless. */
  @Override
  public synchronized void close() {
    if (nativeRecognizer != 0) {
      nativeClose(nativeRecognizer);
      nativeRecognizer = 0;
      data.release();
    }
  }

  private void ensureOpen() {
    if (nativeRecognizer == 0) {
      throw new IllegalStateException("SorvekHotwordRecognizer has been closed");
    }
  }

  // Native methods; package-private for the tests.
  static native long nativeNew(SorvekHotwordData hotwordData);

  static native long nativeNew(SorvekHotwordData hotwordData, byte[][] speakerModels);

  static native void nativeClose(long handle);

  static native void nativeSetEnrollmentMode(long handle, boolean enrollmentMode);

  static native SorvekHotwordResult nativeProcess(
      long handle, byte[] audioBuffer, int startByte, int lengthBytes);

  static native AdaptSpeakerModelResult nativeAdaptSpeakerModel(long handle, int speakerIndex);

  static native byte[] nativeNewSpeakerFromProcessedAudio(long handle);

  static native void nativeReset(long handle);
}
