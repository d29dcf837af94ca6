package com.sorvek.voxlet;

import static com.sorvek.voxlet.SorvekHotwordDataTest.assertMessage;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.sorvek.voxlet.SorvekHotwordRecognizer.Detection;
import com.sorvek.voxlet.SorvekHotwordRecognizer.SorvekHotwordResult;
import com.sorvek.voxlet.SorvekHotwordRecognizer.SorvekHotwordResult.HotwordResult;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class SorvekHotwordRecognizerTest {
  private static final int RATE = HotwordTestData.RATE;
  private static final byte[] DEMO = HotwordTestData.demo();

  private SorvekHotwordData data;
  private long handle;

  @BeforeEach
  void open() {
    data = new SorvekHotwordData(HotwordTestData.model(), RATE);
    handle = SorvekHotwordRecognizer.nativeNew(data);
    assertNotEquals(0, handle);
  }

  @AfterEach
  void close() {
    SorvekHotwordRecognizer.nativeClose(handle);
    data.close();
  }

  /** The first hotword of the demo, as the first call over the whole file reports it. */
  private static void assertFirstDemoHotword(SorvekHotwordResult r) {
    // Processing stopped at the detection, 0.8 s into the file.
    assertFirstDemoHotword(r, 25600);
  }

  private static void assertFirstDemoHotword(SorvekHotwordResult r, int bytesConsumed) {
    assertTrue(r.speechDetected);
    assertTrue(r.hotwordDetected);
    assertEquals(bytesConsumed, r.bytesConsumed);
    assertEquals(1, r.hotwordResults.length);
    HotwordResult h = r.hotwordResults[0];
    assertTrue(h.hotwordFired);
    assertFalse(h.hotwordLowConfidence);
    assertEquals(26456 / 32768.0f, h.hotwordScore);
    assertEquals(550, h.hotwordStartTime);
    assertEquals(780, h.hotwordEndTime);
    assertFalse(h.hotwordEndHint); // the score was still rising
    assertEquals(0.0247, h.hotwordPower, 1e-4);
    assertEquals(0.00223, h.backgroundPower, 1e-5);
    assertEquals(HotwordTestData.PHRASE, h.phrase);
  }

  @Test
  void detectionResultFieldByField() {
    SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 0, DEMO.length);
    assertFirstDemoHotword(r);
    assertNull(r.speakerResult); // no speaker models
    // Without a reset the next step fires again, its score still rising.
    r = SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 25600, 3200);
    assertTrue(r.hotwordDetected);
    assertEquals(HotwordTestData.STEP_BYTES, r.bytesConsumed);
    assertEquals(31857 / 32768.0f, r.hotwordResults[0].hotwordScore);
    assertEquals(790, r.hotwordResults[0].hotwordEndTime);
  }

  @Test
  void resultObjectsAreReused() {
    SorvekHotwordResult first = SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 0, 3200);
    HotwordResult hotword = first.hotwordResults[0];
    HotwordResult[] array = first.hotwordResults;
    assertFalse(first.hotwordDetected);
    assertEquals(3200, first.bytesConsumed);
    SorvekHotwordResult second = SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 3200, DEMO.length - 3200);
    assertSame(first, second);
    assertSame(array, second.hotwordResults);
    assertSame(hotword, second.hotwordResults[0]);
    assertEquals(25600 - 3200, second.bytesConsumed);
    assertTrue(hotword.hotwordFired);
    // A call in which the fine network does not run clears the hotword fields; the phrase stays.
    SorvekHotwordRecognizer.nativeReset(handle);
    assertSame(first, SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 0, 320));
    assertFalse(hotword.hotwordFired);
    assertEquals(0, hotword.hotwordScore);
    assertEquals(0, hotword.hotwordStartTime);
    assertEquals(0, hotword.hotwordEndTime);
    assertEquals(0, hotword.hotwordPower);
    assertEquals(HotwordTestData.PHRASE, hotword.phrase);
  }

  @Test
  void lengthZeroConsumesNothing() {
    SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 100, 0);
    assertEquals(0, r.bytesConsumed);
    assertTrue(r.speechDetected);
    assertFalse(r.hotwordDetected);
    assertSame(r, SorvekHotwordRecognizer.nativeProcess(handle, new byte[0], 0, 0));
    // The stream is unchanged: the hotword comes at the same place.
    assertFirstDemoHotword(SorvekHotwordRecognizer.nativeProcess(handle, DEMO, 0, DEMO.length));
  }

  @Test
  void refusesBadRanges() {
    byte[] audio = new byte[1000];
    record Case(byte[] audio, int start, int length, Class<? extends Throwable> type, String message) {}
    List<Case> cases =
        List.of(
            new Case(null, 0, 0, IllegalArgumentException.class, "audio buffer must not be null"),
            new Case(audio, 1, 2, IllegalArgumentException.class,
                "startByte is not 2 byte aligned to sample size"),
            new Case(audio, -2, 2, IllegalArgumentException.class, "startByte must not be negative"),
            new Case(audio, 0, 3, IllegalArgumentException.class, "lengthBytes is not a multiple of 2"),
            new Case(audio, 1, 3, IllegalArgumentException.class,
                "startByte is not 2 byte aligned to sample size"),
            new Case(audio, 2, -2, IllegalArgumentException.class, "lengthBytes must not be negative"),
            new Case(audio, 2, 1000, ArrayIndexOutOfBoundsException.class,
                "startByte + lengthBytes is over the end of the audioBuffer"),
            new Case(audio, Integer.MAX_VALUE - 1, 2, ArrayIndexOutOfBoundsException.class,
                "startByte + lengthBytes is over the end of the audioBuffer"));
    for (Case c : cases) {
      assertMessage(c.type(), c.message(),
          () -> SorvekHotwordRecognizer.nativeProcess(handle, c.audio(), c.start(), c.length()));
    }
    // Up to the end of the array is fine.
    assertEquals(998, SorvekHotwordRecognizer.nativeProcess(handle, audio, 2, 998).bytesConsumed);
  }

  @Test
  void closedHandleThrows() {
    String closed = "SorvekHotwordRecognizer has been closed";
    assertMessage(IllegalStateException.class, closed,
        () -> SorvekHotwordRecognizer.nativeProcess(0, DEMO, 0, 0));
    assertMessage(IllegalStateException.class, closed,
        () -> SorvekHotwordRecognizer.nativeSetEnrollmentMode(0, true));
    assertMessage(IllegalStateException.class, closed,
        () -> SorvekHotwordRecognizer.nativeAdaptSpeakerModel(0, 0));
    assertMessage(IllegalStateException.class, closed, () -> SorvekHotwordRecognizer.nativeReset(0));
    assertMessage(IllegalStateException.class, "SorvekHotwordDataState has been closed",
        () -> SorvekHotwordRecognizer.nativeNewSpeakerFromProcessedAudio(0));
    SorvekHotwordRecognizer.nativeClose(0); // nothing happens

    SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(data);
    recognizer.close();
    recognizer.close();
    assertMessage(IllegalStateException.class, closed, () -> recognizer.process(DEMO));
    assertMessage(IllegalStateException.class, closed, recognizer::reset);
  }

  @Test
  void refusedCreations() {
    assertMessage(NullPointerException.class, "hotwordData is null.",
        () -> SorvekHotwordRecognizer.nativeNew(null));
    assertMessage(NullPointerException.class, "hotwordData is null.",
        () -> SorvekHotwordRecognizer.nativeNew(null, new byte[0][]));
    assertMessage(NullPointerException.class, "speakerModelBytes must not be null",
        () -> SorvekHotwordRecognizer.nativeNew(data, null));
    SorvekHotwordData closed = new SorvekHotwordData(HotwordTestData.model(), RATE);
    closed.close();
    assertMessage(NullPointerException.class, "Provided hotwordData appears to have been deleted",
        () -> SorvekHotwordRecognizer.nativeNew(closed));
  }

  @ParameterizedTest
  @ValueSource(ints = {7, 320, 999, 4096, 1 << 20})
  void detectionsDoNotDependOnHowTheAudioIsSplit(int chunk) {
    try (SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(data)) {
      List<Detection> found = new ArrayList<>();
      for (int i = 0; i < DEMO.length; i += chunk) {
        found.addAll(recognizer.detect(DEMO, i, Math.min(chunk, DEMO.length - i)));
      }
      assertEquals(2, found.size(), found.toString());
      assertEquals(550, found.get(0).getStartMillis());
      assertEquals(780, found.get(0).getEndMillis());
      assertEquals(26456 / 32768.0f, found.get(0).getScore());
      assertEquals(HotwordTestData.PHRASE, found.get(0).getPhrase());
      assertEquals(12600, found.get(1).getStartMillis());
      assertEquals(12670, found.get(1).getEndMillis());
      assertEquals(DEMO.length * 1000L / (2 * RATE), recognizer.getProcessedMillis());
    }
  }

  @Test
  void processTakesAnyRangeAndStopsAtTheDetection() {
    try (SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(data)) {
      // An odd length: the last byte waits for the next call.
      SorvekHotwordResult r = recognizer.process(DEMO, 0, 25599);
      assertFalse(r.hotwordDetected);
      assertEquals(25599, r.bytesConsumed);
      // The one byte that completes the sample completes the step that detects.
      r = recognizer.process(DEMO, 25599, DEMO.length - 25599);
      assertFirstDemoHotword(r, 1);
      assertSame(r.hotwordResults[0], r.getDetectedHotword());
      // An odd offset.
      recognizer.reset();
      byte[] shifted = new byte[DEMO.length + 1];
      System.arraycopy(DEMO, 0, shifted, 1, DEMO.length);
      assertFirstDemoHotword(recognizer.process(shifted, 1, DEMO.length));
      // Without a reset the next call detects at once.
      r = recognizer.process(DEMO, 25600, DEMO.length - 25600);
      assertTrue(r.hotwordDetected);
      assertEquals(HotwordTestData.STEP_BYTES, r.bytesConsumed);
      // An empty call reports nothing.
      r = recognizer.process(DEMO, 0, 0);
      assertFalse(r.hotwordDetected);
      assertEquals(0, r.bytesConsumed);
      assertNull(r.getDetectedHotword());
    }
  }

  @Test
  void multichannelAudioMustHoldWholeFrames() {
    try (SorvekHotwordData stereo = new SorvekHotwordData(HotwordTestData.model(), RATE, 2, 1, false)) {
      long h = SorvekHotwordRecognizer.nativeNew(stereo);
      try {
        byte[] audio = HotwordTestData.interleave(new byte[DEMO.length], DEMO);
        assertMessage(IllegalArgumentException.class,
            "Audio does not contain the correct number of samples given the number of channels",
            () -> SorvekHotwordRecognizer.nativeProcess(h, audio, 0, 6));
        // Nothing was processed: the stream starts where it started.
        List<Detection> found = detectNative(h, audio, 2);
        assertEquals(2, found.size(), found.toString());
        assertEquals(550, found.get(0).getStartMillis());
      } finally {
        SorvekHotwordRecognizer.nativeClose(h);
      }
    }
  }

  @Test
  void singleChannelNetworkListensToChannelToUse() {
    byte[] noise = new HotwordTestData.ToneAudio().silence(DEMO.length * 1000 / (2 * RATE)).pcm();
    byte[] audio = HotwordTestData.interleave(noise, DEMO, noise);
    for (int channel = 0; channel < 3; channel++) {
      try (SorvekHotwordData three = new SorvekHotwordData(HotwordTestData.model(), RATE, 3, channel, false)) {
        long h = SorvekHotwordRecognizer.nativeNew(three);
        try {
          // One call takes at most ideal x channels frames, and counts the bytes of all channels.
          SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(h, audio, 0, audio.length);
          assertFalse(r.hotwordDetected);
          assertEquals(160 * 3 * 3 * 2, r.bytesConsumed);
          SorvekHotwordRecognizer.nativeReset(h);
          List<Detection> found = detectNative(h, audio, 3);
          assertEquals(channel == 1 ? 2 : 0, found.size(), "channel " + channel + ": " + found);
        } finally {
          SorvekHotwordRecognizer.nativeClose(h);
        }
      }
      // The Java layer hands over any amount.
      try (SorvekHotwordData three = new SorvekHotwordData(HotwordTestData.model(), RATE, 3, channel, false);
          SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(three)) {
        List<Detection> found = recognizer.detect(audio, 0, audio.length);
        assertEquals(channel == 1 ? 2 : 0, found.size(), "channel " + channel + ": " + found);
        if (channel == 1) {
          assertEquals(550, found.get(0).getStartMillis());
          assertEquals(12600, found.get(1).getStartMillis());
        }
      }
    }
  }

  @Test
  void multiChannelNetworkGetsTheChannelsSideBySide() {
    byte[] model = HotwordTestData.variant("tone_two_channel");
    byte[] silence = new HotwordTestData.ToneAudio().silence(DEMO.length * 1000 / (2 * RATE)).pcm();
    // The network listens to its second input channel only.
    try (SorvekHotwordData stereo = new SorvekHotwordData(model, RATE, 2, 0, false)) {
      long h = SorvekHotwordRecognizer.nativeNew(stereo);
      try {
        byte[] second = HotwordTestData.interleave(silence, DEMO);
        // At most one step of frames per call, all channels counted.
        SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(h, second, 0, second.length);
        assertEquals(160 * 2 * 2, r.bytesConsumed);
        SorvekHotwordRecognizer.nativeReset(h);
        List<Detection> found = detectNative(h, second, 2);
        assertEquals(2, found.size(), found.toString());
        assertEquals(550, found.get(0).getStartMillis());
        assertEquals(780, found.get(0).getEndMillis());
        SorvekHotwordRecognizer.nativeReset(h);
        assertEquals(0, detectNative(h, HotwordTestData.interleave(DEMO, silence), 2).size());
      } finally {
        SorvekHotwordRecognizer.nativeClose(h);
      }
    }
    // Mono audio feeds the network's channels in turn: the one channel is heard.
    try (SorvekHotwordData mono = new SorvekHotwordData(model, RATE);
        SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(mono)) {
      List<Detection> found = recognizer.detect(DEMO);
      assertEquals(2, found.size(), found.toString());
      assertEquals(550, found.get(0).getStartMillis());
    }
  }

  @Test
  void enrollmentModeAcceptsWeakerHotwordsUntilReset() {
    // Tones at 15 % of the usual level score between the enrollment and the detection threshold.
    byte[] weak = new HotwordTestData.ToneAudio().silence(300).hotword(HotwordTestData.HIGH_VOICE, 0.15)
        .silence(300).pcm();
    try (SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(data)) {
      assertEquals(List.of(), recognizer.detect(weak));
      recognizer.reset();
      recognizer.setEnrollmentMode(true);
      List<Detection> found = recognizer.detect(weak);
      assertEquals(1, found.size());
      assertTrue(found.get(0).isLowConfidence());
      assertTrue(found.get(0).getScore() < 0.5f);
      recognizer.reset(); // turns enrollment mode off
      assertEquals(List.of(), recognizer.detect(weak));
    }
    // The native flag, directly.
    SorvekHotwordRecognizer.nativeSetEnrollmentMode(handle, true);
    SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(handle, weak, 0, weak.length);
    assertTrue(r.hotwordDetected);
    assertTrue(r.hotwordResults[0].hotwordLowConfidence);
    SorvekHotwordRecognizer.nativeReset(handle);
    assertFalse(SorvekHotwordRecognizer.nativeProcess(handle, weak, 0, weak.length).hotwordDetected);
  }

  @Test
  void disabledCoarseStageStillFindsTheHotwords() {
    try (SorvekHotwordData fineOnly = new SorvekHotwordData(HotwordTestData.model(), RATE, 1, 0, true);
        SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(fineOnly)) {
      assertTrue(fineOnly.isCoarseDisabled());
      List<Detection> found = recognizer.detect(DEMO);
      assertEquals(2, found.size(), found.toString());
      assertEquals(550, found.get(0).getStartMillis(), 30);
    }
  }

  @Test
  void tensorFlowLiteVariantDetectsLikeTheNativeModel() {
    SorvekHotwordData tflite;
    try {
      tflite = new SorvekHotwordData(HotwordTestData.variant("tone_tflite"), RATE);
    } catch (IllegalArgumentException e) {
      assumeTrue(false, "this build runs no TensorFlow Lite networks");
      return;
    }
    try (tflite; SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(tflite)) {
      long h = SorvekHotwordRecognizer.nativeNew(tflite);
      try {
        assertFirstDemoHotword(SorvekHotwordRecognizer.nativeProcess(h, DEMO, 0, DEMO.length));
      } finally {
        SorvekHotwordRecognizer.nativeClose(h);
      }
      List<Detection> found = recognizer.detect(DEMO);
      assertEquals(2, found.size(), found.toString());
      assertEquals(12600, found.get(1).getStartMillis());
      assertEquals(12670, found.get(1).getEndMillis());
    }
  }

  @Test
  void createProcessCloseLeavesNothingReachable() {
    // Thousands of recognizers, each processing audio; after closing, the result objects that
    // the native side held by global references must be collectable.
    byte[] audio = java.util.Arrays.copyOf(DEMO, 26 * 1024);
    List<WeakReference<Object>> held = new ArrayList<>();
    try (SorvekHotwordData verifying = new SorvekHotwordData(HotwordTestData.model(), RATE)) {
      byte[] speaker = SorvekHotwordSpeakerTest.enrolled(verifying, HotwordTestData.HIGH_VOICE, 1);
      for (int i = 0; i < 2000; i++) {
        long h = i % 2 == 0
            ? SorvekHotwordRecognizer.nativeNew(verifying)
            : SorvekHotwordRecognizer.nativeNew(verifying, new byte[][] {speaker, null});
        SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(h, audio, 0, audio.length);
        assertTrue(r.hotwordDetected);
        if (i % 100 == 1) {
          assertNotNull(r.speakerResult);
          held.add(new WeakReference<>(r));
          held.add(new WeakReference<>(r.hotwordResults[0]));
          held.add(new WeakReference<>(r.speakerResult));
          held.add(new WeakReference<>(r.speakerResult.speakerScores));
          held.add(new WeakReference<>(r.speakerResult.confidenceIntervals[1]));
          held.add(new WeakReference<>(r.hotwordResults[0].phrase));
        }
        r = null;
        SorvekHotwordRecognizer.nativeClose(h);
      }
    }
    for (int round = 0; round < 50 && held.stream().anyMatch(w -> w.get() != null); round++) {
      System.gc();
      try {
        Thread.sleep(10);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    for (WeakReference<Object> w : held) {
      assertNull(w.get(), "still reachable after close: " + w.get());
    }
  }

  /** Drives the native recognizer over all of {@code audio}, resetting after each detection. */
  static List<Detection> detectNative(long h, byte[] audio, int channels) {
    List<Detection> found = new ArrayList<>();
    long framesAtReset = 0;
    long frames = 0;
    int pos = 0;
    while (pos < audio.length) {
      SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(h, audio, pos, audio.length - pos);
      pos += r.bytesConsumed;
      frames += r.bytesConsumed / (2 * channels);
      if (r.hotwordDetected) {
        found.add(new Detection(0, r.hotwordResults[0], framesAtReset * 1000 / RATE, null));
        SorvekHotwordRecognizer.nativeReset(h);
        framesAtReset = frames;
      } else if (r.bytesConsumed == 0) {
        break;
      }
    }
    assertArrayEquals(new int[] {audio.length}, new int[] {pos});
    return found;
  }
}
