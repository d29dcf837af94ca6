package com.sorvek.voxlet;

import static com.sorvek.voxlet.HotwordTestData.HIGH_VOICE;
import static com.sorvek.voxlet.HotwordTestData.LOW_VOICE;
import static com.sorvek.voxlet.SorvekHotwordDataTest.assertMessage;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.sorvek.voxlet.HotwordTestData.Voice;
import com.sorvek.voxlet.SorvekHotwordRecognizer.AdaptSpeakerModelResult;
import com.sorvek.voxlet.SorvekHotwordRecognizer.Detection;
import com.sorvek.voxlet.SorvekHotwordRecognizer.Enrollment;
import com.sorvek.voxlet.SorvekHotwordRecognizer.SorvekHotwordResult;
import com.sorvek.voxlet.SorvekHotwordRecognizer.SorvekHotwordResult.ConfidenceInterval;
import com.sorvek.voxlet.SorvekHotwordRecognizer.SorvekHotwordResult.SpeakerResult;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Speaker verification, adaptation and enrollment. */
class SorvekHotwordSpeakerTest {
  private static final int RATE = HotwordTestData.RATE;
  // The verifier's thresholds 0.7, 0.8 and 0.9 and the interval boundaries, in Q8.
  private static final float THRESHOLD = 179 / 256f;
  private static final float ADAPTATION = 204 / 256f;
  private static final float AUTHENTICATION = 230 / 256f;

  private SorvekHotwordData data;

  @BeforeEach
  void open() {
    data = new SorvekHotwordData(HotwordTestData.model(), RATE);
  }

  @AfterEach
  void close() {
    data.close();
  }

  /** A speaker model from n utterances of the hotword in voice v. */
  static byte[] enrolled(SorvekHotwordData data, Voice v, int n) {
    try (Enrollment e = SorvekHotwordRecognizer.enroll(data)) {
      for (int i = 0; i < n; i++) {
        assertTrue(e.addUtterance(HotwordTestData.utterance(v)));
      }
      return e.getSpeakerModel();
    }
  }

  /** Processes an utterance until its detection. */
  private static SorvekHotwordResult detectIn(long handle, byte[] utterance) {
    SorvekHotwordResult r = SorvekHotwordRecognizer.nativeProcess(handle, utterance, 0, utterance.length);
    assertTrue(r.hotwordDetected);
    return r;
  }

  @Test
  void enrollment() {
    try (Enrollment e = SorvekHotwordRecognizer.enroll(data)) {
      assertNull(e.getSpeakerModel());
      assertEquals(0, e.getModelScore());
      // No hotword in it: nothing changes.
      assertFalse(e.addUtterance(new HotwordTestData.ToneAudio().silence(300).tone(800, 500).pcm()));
      assertEquals(0, e.getUtteranceCount());
      float[] scores = {0.5f, 2 / 3f, 0.75f};
      for (int i = 0; i < 3; i++) {
        assertTrue(e.addUtterance(HotwordTestData.utterance(HIGH_VOICE)));
        assertEquals(i + 1, e.getUtteranceCount());
        assertEquals(scores[i], e.getModelScore(), 1e-6);
      }
      byte[] model = e.getSpeakerModel();
      // Six activations: 6 + 6 + 2 + 28 bytes.
      assertEquals(42, model.length);
      assertTrue(data.isSpeakerModelCompatible(model));
    }
    // After close an enrollment says that it is closed; what it made stays readable.
    Enrollment closed = SorvekHotwordRecognizer.enroll(data);
    assertTrue(closed.addUtterance(HotwordTestData.utterance(HIGH_VOICE)));
    byte[] made = closed.getSpeakerModel();
    closed.close();
    assertMessage(IllegalStateException.class, "Enrollment has been closed",
        () -> closed.addUtterance(HotwordTestData.utterance(HIGH_VOICE)));
    assertArrayEquals(made, closed.getSpeakerModel());
    assertEquals(1, closed.getUtteranceCount());
    try (SorvekHotwordData plain = new SorvekHotwordData(HotwordTestData.variant("tone_no_speaker"), RATE)) {
      assertMessage(UnsupportedOperationException.class,
          "Speaker verification is not supported with the given data",
          () -> SorvekHotwordRecognizer.enroll(plain));
    }
  }

  @Test
  void withoutSpeakerModelsThereIsOneEmptySlot() {
    long h = SorvekHotwordRecognizer.nativeNew(data);
    try {
      byte[] utterance = HotwordTestData.utterance(HIGH_VOICE);
      SorvekHotwordResult r = detectIn(h, utterance);
      assertNull(r.speakerResult); // speakerScores is empty
      // A new model from the detection: the same as an enrollment with this utterance.
      byte[] made = SorvekHotwordRecognizer.nativeNewSpeakerFromProcessedAudio(h);
      assertTrue(data.isSpeakerModelCompatible(made));
      assertArrayEquals(enrolled(data, HIGH_VOICE, 1), made);
      // The slot itself stayed empty: adapting it starts from one utterance.
      AdaptSpeakerModelResult adapted = SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, 0);
      assertEquals(0.5f, adapted.modelScore);
      assertArrayEquals(made, adapted.speakerModel);
      for (int index : new int[] {-1, 1, Integer.MIN_VALUE}) {
        assertMessage(ArrayIndexOutOfBoundsException.class, "Invalid speaker model index",
            () -> SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, index));
      }
    } finally {
      SorvekHotwordRecognizer.nativeClose(h);
    }
  }

  @Test
  void verificationResultFieldByField() {
    byte[] high = enrolled(data, HIGH_VOICE, 2);
    long h = SorvekHotwordRecognizer.nativeNew(data, new byte[][] {null, high});
    try {
      SorvekHotwordResult r = detectIn(h, HotwordTestData.utterance(HIGH_VOICE));
      SpeakerResult s = r.speakerResult;
      assertNotNull(s);
      assertEquals(1, s.bestSpeaker);
      assertTrue(s.speakerDetected);
      assertTrue(s.shouldAdapt);
      assertTrue(s.authenticated);
      assertEquals(2, s.speakerScores.length);
      assertEquals(0, s.speakerScores[0]); // the empty slot
      assertTrue(s.speakerScores[1] > 0.95f, "" + s.speakerScores[1]);
      assertEquals(THRESHOLD, s.threshold);
      assertEquals(ADAPTATION, s.adaptationThreshold);
      assertEquals(AUTHENTICATION, s.authenticationThreshold);
      ConfidenceInterval[] c = s.confidenceIntervals;
      assertEquals(2, c.length);
      assertEquals(1, c[0].label);
      assertFalse(c[0].fired);
      assertEquals(0.5f, c[0].left);
      assertEquals(THRESHOLD, c[0].right);
      assertEquals(2, c[1].label);
      assertTrue(c[1].fired);
      assertEquals(THRESHOLD, c[1].left);
      assertEquals(258 / 256f, c[1].right);

      // Another voice: the objects are the same, their fields overwritten.
      SorvekHotwordRecognizer.nativeReset(h);
      SorvekHotwordResult other = detectIn(h, HotwordTestData.utterance(LOW_VOICE));
      assertSame(r, other);
      assertSame(s, other.speakerResult);
      assertFalse(s.speakerDetected);
      assertFalse(s.authenticated);
      assertTrue(s.speakerScores[1] < 0.5f, "" + s.speakerScores[1]);
      assertFalse(c[1].fired);

      // A call without a detection has no verification.
      SorvekHotwordRecognizer.nativeReset(h);
      assertNull(SorvekHotwordRecognizer.nativeProcess(h, new byte[3200], 0, 3200).speakerResult);
    } finally {
      SorvekHotwordRecognizer.nativeClose(h);
    }
  }

  @Test
  void eachVoiceFindsItsSpeaker() {
    byte[] high = enrolled(data, HIGH_VOICE, 1);
    byte[] low = enrolled(data, LOW_VOICE, 1);
    try (SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(data, high, low)) {
      assertEquals(2, recognizer.getNumSpeakerModels());
      byte[] audio = new HotwordTestData.ToneAudio().silence(300).hotword(LOW_VOICE).silence(1500)
          .hotword(HIGH_VOICE).silence(300).pcm();
      List<Detection> found = recognizer.detect(audio);
      assertEquals(2, found.size(), found.toString());
      assertEquals(1, found.get(0).getSpeaker().getBestSpeaker());
      assertTrue(found.get(0).getSpeaker().isSpeakerDetected());
      assertEquals(0, found.get(1).getSpeaker().getBestSpeaker());
      assertTrue(found.get(1).getSpeaker().isAuthenticated());
      assertEquals(List.of(2), found.get(1).getSpeaker().getIntervalLabels());
      assertEquals(2, found.get(1).getSpeaker().getScores().length);
      assertTrue(found.get(1).getStartMillis() > 2000, found.toString());
    }
  }

  @Test
  void adaptationFoldsInTheLastDetection() {
    byte[] one = enrolled(data, HIGH_VOICE, 1);
    long h = SorvekHotwordRecognizer.nativeNew(data, new byte[][] {one});
    try {
      detectIn(h, HotwordTestData.utterance(HIGH_VOICE));
      AdaptSpeakerModelResult first = SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, 0);
      AdaptSpeakerModelResult second = SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, 0);
      assertNotSameObjects(first, second);
      assertEquals(2 / 3f, first.modelScore, 1e-6);
      assertEquals(0.75f, second.modelScore, 1e-6);
      assertTrue(data.isSpeakerModelCompatible(second.speakerModel));
      // The same as an enrollment of three utterances of the voice.
      assertArrayEquals(enrolled(data, HIGH_VOICE, 3), second.speakerModel);
      for (int index : new int[] {-1, 1}) {
        assertMessage(ArrayIndexOutOfBoundsException.class, "Invalid speaker model index",
            () -> SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, index));
      }
    } finally {
      SorvekHotwordRecognizer.nativeClose(h);
    }
  }

  private static void assertNotSameObjects(Object a, Object b) {
    assertFalse(a == b, "a new result object per call");
  }

  @Test
  void newSpeakerFromProcessedAudioKeepsSlotZero() {
    byte[] three = enrolled(data, HIGH_VOICE, 3);
    long h = SorvekHotwordRecognizer.nativeNew(data, new byte[][] {three});
    try {
      detectIn(h, HotwordTestData.utterance(LOW_VOICE));
      byte[] made = SorvekHotwordRecognizer.nativeNewSpeakerFromProcessedAudio(h);
      assertArrayEquals(enrolled(data, LOW_VOICE, 1), made);
      // Slot 0 still holds the three-utterance model: adapting makes it four.
      assertEquals(0.8f, SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, 0).modelScore, 1e-6);
    } finally {
      SorvekHotwordRecognizer.nativeClose(h);
    }
  }

  @Test
  void refusedSpeakerModels() {
    byte[] good = enrolled(data, HIGH_VOICE, 1);
    byte[] shortened = Arrays.copyOf(good, 20);
    byte[] foreign = HotwordTestData.variant("foreign_speaker");
    for (byte[][] models :
        List.of(new byte[][] {shortened}, new byte[][] {good, foreign}, new byte[][] {new byte[0]})) {
      assertMessage(IllegalArgumentException.class, "Invalid speaker model provided",
          () -> SorvekHotwordRecognizer.nativeNew(data, models));
      assertMessage(IllegalArgumentException.class, "Invalid speaker model provided",
          () -> new SorvekHotwordRecognizer(data, models));
    }
    try (SorvekHotwordData plain = new SorvekHotwordData(HotwordTestData.variant("tone_no_speaker"), RATE)) {
      assertMessage(UnsupportedOperationException.class,
          "Provided hotwordData does not support speaker verification",
          () -> SorvekHotwordRecognizer.nativeNew(plain, new byte[][] {null}));
      // No models asked for: fine.
      long h = SorvekHotwordRecognizer.nativeNew(plain, new byte[0][]);
      try {
        SorvekHotwordResult r = detectIn(h, HotwordTestData.utterance(HIGH_VOICE));
        assertNull(r.speakerResult);
        assertMessage(UnsupportedOperationException.class,
            "Speaker verification is not supported with the given data",
            () -> SorvekHotwordRecognizer.nativeNewSpeakerFromProcessedAudio(h));
        assertMessage(ArrayIndexOutOfBoundsException.class, "Invalid speaker model index",
            () -> SorvekHotwordRecognizer.nativeAdaptSpeakerModel(h, 0));
      } finally {
        SorvekHotwordRecognizer.nativeClose(h);
      }
    }
  }
}
