package com.sorvek.voxlet;

import java.util.ArrayList;
import java.util.List;
import java.util.Objects;

/**
 * Finds where speech starts and ends in a stream of 16-bit signed little-endian mono PCM.
 *
 * <p>Audio is cut into processing steps (one step is {@link
 * SorvekEndpointerData#getIdealBufferBytes()} bytes); for every step a small network scores the
 * audio's features and a state machine turns the scores into speech and non-speech segments, with
 * a margin of context around each segment. The endpointer reports a change of event some time
 * after the audio that caused it (the state machine waits for confirmation), together with the
 * time in the stream at which the new event began.
 *
 * <pre>{@code
 * try (SorvekEndpointer endpointer = new SorvekEndpointer(model)) {
 *   byte[] chunk = new byte[3200];
 *   int n;
 *   while ((n = microphone.read(chunk)) > 0) {
 *     for (SorvekEndpointer.Event e : endpointer.process(chunk, 0, n)) {
 *       if (e.isSpeechStart()) onSpeechStart(e.getTimeMillis());
 *       else onSpeechEnd(e.getTimeMillis());
 *     }
 *   }
 * }
 * }</pre>
 *
 * <p>{@link #process(byte[], int, int)} takes any amount of audio, including odd byte counts
 * (the odd byte waits for the next call) and runs every processing step the audio completes;
 * the result does not depend on how the stream is split into calls. Times are milliseconds since
 * the endpointer was created or last {@link #reset()}.
 *
 * <p>An instance is not thread-safe for concurrent use (its methods are synchronized). Close it
 * before its {@link SorvekEndpointerData}, or close both in any order: the model is released
 * after the last endpointer using it.
 */
public final class SorvekEndpointer implements AutoCloseable {
  static {
    NativeLibrary.load();
  }

  /**
   * The native result of one processing call. Every call of {@code nativeProcess} returns the same
   * object; its fields change only when a processing step was run.
   */
  public static final class SorvekEndpointerResult {
    /** Bytes consumed since creation or the last reset. */
    public int bytesConsumed;

    /** Start of the current event, in milliseconds since creation or the last reset. */
    public long eventTimestampMs;

    /** The current event: 0 non-speech, 1 speech. */
    public int endpointerEvent;

    /** An empty result, as the native code creates it. */
    public SorvekEndpointerResult() {}
  }

  /** A change between speech and non-speech. */
  public static final class Event {
    private final boolean speech;
    private final long timeMillis;

    Event(boolean speech, long timeMillis) {
      this.speech = speech;
      this.timeMillis = timeMillis;
    }

    /** {@return true if speech begins here} */
    public boolean isSpeechStart() {
      return speech;
    }

    /** {@return true if speech ends here (non-speech begins)} */
    public boolean isSpeechEnd() {
      return !speech;
    }

    /**
     * {@return where the new event begins, in milliseconds since creation or the last reset}
     *
     * <p>The time runs on the endpointer's frame clock (the event's frame index times the step).
     * When the model's front end has a gain control, its frames trail the audio by the gain
     * control's lookahead less half a frame (87.5 ms for the bundled model); subtract that to
     * place the event in the audio.
     */
    public long getTimeMillis() {
      return timeMillis;
    }

    @Override
    public boolean equals(Object o) {
      return o instanceof Event && ((Event) o).speech == speech && ((Event) o).timeMillis == timeMillis;
    }

    @Override
    public int hashCode() {
      return Long.hashCode(timeMillis) * 31 + (speech ? 1 : 0);
    }

    @Override
    public String toString() {
      return (speech ? "speech starts at " : "speech ends at ") + timeMillis + " ms";
    }
  }

  // The native counts are even, so an odd value marks "no step was run".
  private static final int NO_STEP = -1;

  private final SorvekEndpointerData data;
  private long nativeEndpointer;
  private final SorvekEndpointerResult result;

  // Audio offered to the native endpointer; bytes [0, fill) are not consumed yet.
  private final byte[] buffer;
  private int fill;
  // Bytes consumed as last reported or known (wraps like the native int count).
  private int reportedConsumed;
  private long consumedBytes;

  private boolean speech;
  private long eventStartMillis;

  /**
   * Creates an endpointer over a loaded model.
   *
   * @param data the model; it stays in use until this endpointer is closed
   * @throws NullPointerException if data is null
   * @throws IllegalStateException if data has been closed
   * @throws IllegalArgumentException if the model's state machine or network cannot run
   */
  public SorvekEndpointer(SorvekEndpointerData data) {
    this.data = Objects.requireNonNull(data, "endpointerData is null.");
    data.acquire();
    try {
      nativeEndpointer = nativeNew(data);
      int step = data.getIdealBufferBytes();
      buffer = new byte[Math.max(4096, Math.min(step, 1 << 20) * 4)];
      // A call without audio runs no step; it hands out the result object.
      result = nativeProcess(nativeEndpointer, buffer, 0, 0);
    } catch (RuntimeException | Error e) {
      if (nativeEndpointer != 0) {
        nativeClose(nativeEndpointer);
        nativeEndpointer = 0;
      }
      data.release();
      throw e;
    }
  }

  /** {@return the model this endpointer runs} */
  public SorvekEndpointerData getData() {
    return data;
  }

  /**
   * Processes all of {@code pcm}; see {@link #process(byte[], int, int)}.
   *
   * @param pcm 16-bit little-endian mono PCM
   * @return the changes of event, oldest first
   */
  public List<Event> process(byte[] pcm) {
    return process(pcm, 0, pcm.length);
  }

  /**
   * Processes {@code length} bytes of 16-bit little-endian mono PCM and returns the changes of
   * event that the processed steps reported, oldest first (usually none).
   *
   * @param pcm the audio
   * @param offset where in {@code pcm} the audio starts
   * @param length the number of bytes (an odd last byte waits for the next call)
   * @return the changes of event, oldest first
   * @throws IllegalStateException if the endpointer has been closed
   * @throws IndexOutOfBoundsException if the range is outside {@code pcm}
   */
  public synchronized List<Event> process(byte[] pcm, int offset, int length) {
    ensureOpen();
    Objects.checkFromIndexSize(offset, length, pcm.length);
    List<Event> events = new ArrayList<>();
    int pos = offset;
    int end = offset + length;
    for (;;) {
      int n = Math.min(buffer.length - fill, end - pos);
      System.arraycopy(pcm, pos, buffer, fill, n);
      fill += n;
      pos += n;
      boolean stepped = runOnce(events);
      // A call without a step took everything offered and needs more audio.
      if (!stepped && pos == end) {
        return events;
      }
    }
  }

  /**
   * Processes 16-bit samples; see {@link #process(byte[], int, int)}.
   *
   * @param samples the audio
   * @param offset the first sample to process
   * @param length the number of samples
   * @return the changes of event, oldest first
   */
  public List<Event> process(short[] samples, int offset, int length) {
    byte[] pcm = Pcm.toLittleEndianBytes(samples, offset, length);
    return process(pcm, 0, pcm.length);
  }

  // One native call over the whole even part of the buffer.
  private boolean runOnce(List<Event> events) {
    int offered = fill & ~1;
    result.bytesConsumed = NO_STEP;
    SorvekEndpointerResult r = nativeProcess(nativeEndpointer, buffer, 0, offered);
    int consumed;
    boolean stepped = r.bytesConsumed != NO_STEP;
    if (stepped) {
      consumed = r.bytesConsumed - reportedConsumed;
      reportedConsumed = r.bytesConsumed;
      boolean nowSpeech = r.endpointerEvent == 1;
      if (nowSpeech != speech) {
        speech = nowSpeech;
        eventStartMillis = r.eventTimestampMs;
        events.add(new Event(speech, eventStartMillis));
      }
    } else {
      consumed = offered;
      reportedConsumed += offered;
      r.bytesConsumed = reportedConsumed;
    }
    consumedBytes += consumed;
    System.arraycopy(buffer, consumed, buffer, 0, fill - consumed);
    fill -= consumed;
    return stepped;
  }

  /** {@return true while the current event is speech} */
  public synchronized boolean isSpeech() {
    return speech;
  }

  /** {@return start of the current event in milliseconds (0 before the first change)} */
  public synchronized long getEventStartMillis() {
    return eventStartMillis;
  }

  /** {@return audio consumed since creation or the last reset, in milliseconds} */
  public synchronized long getProcessedMillis() {
    return consumedBytes * 1000 / (2L * data.getSampleRate());
  }

  /** Starts over: front end, network, state machine and clock go back to their initial state. */
  public synchronized void reset() {
    ensureOpen();
    nativeReset(nativeEndpointer);
    fill = 0;
    reportedConsumed = 0;
    consumedBytes = 0;
    speech = false;
    eventStartMillis = 0;
  }

  /** Releases the native endpointer. Closing twice is harmless. */
  @Override
  public synchronized void close() {
    if (nativeEndpointer != 0) {
      nativeClose(nativeEndpointer);
      nativeEndpointer = 0;
      data.release();
    }
  }

  private void ensureOpen() {
    if (nativeEndpointer == 0) {
      throw new IllegalStateException("SorvekEndpointer has been closed");
    }
  }

  // Native methods; package-private for the tests.
  static native long nativeNew(SorvekEndpointerData endpointerData);

  static native void nativeClose(long handle);

  static native SorvekEndpointerResult nativeProcess(
      long handle, byte[] audioBuffer, int startByte, int lengthBytes);

  static native void nativeReset(long handle);
}
