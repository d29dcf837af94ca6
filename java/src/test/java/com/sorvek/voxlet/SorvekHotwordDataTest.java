package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.List;
import java.util.function.LongConsumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class SorvekHotwordDataTest {
  private static final int RATE = HotwordTestData.RATE;

  @Test
  void loadsTheToneModel() {
    try (SorvekHotwordData data = new SorvekHotwordData(HotwordTestData.model(), RATE)) {
      String id = data.getModelId();
      assertTrue(id.startsWith(HotwordTestData.MODEL_ID_PREFIX), id);
      // The id's text ends with its 22-character checksum (its terminating zero is not text).
      assertEquals(HotwordTestData.MODEL_ID_PREFIX.length() + 22, id.length());
      assertEquals(HotwordTestData.STEP_BYTES, data.getIdealBufferBytes());
      assertEquals(10, data.getStepMillis());
      assertTrue(data.isSpeakerVerificationEnabled());
      assertEquals(0, data.getMaxImpostorAttemptsForVoiceUnlock());
    }
  }

  @Test
  void idealBufferCountsEveryChannel() {
    try (SorvekHotwordData data =
        new SorvekHotwordData(HotwordTestData.model(), RATE, 3, 2, false)) {
      assertEquals(3 * HotwordTestData.STEP_BYTES, data.getIdealBufferBytes());
      assertEquals(10, data.getStepMillis());
    }
  }

  @Test
  void modelWithoutIdAndWithVoiceUnlockAttempts() {
    long handle = SorvekHotwordData.nativeNew(HotwordTestData.variant("tone_unlock"), RATE, 1, 0, false);
    try {
      assertNull(SorvekHotwordData.nativeGetHotwordModelId(handle));
      assertEquals(3, SorvekHotwordData.nativeMaxNumImpostorAttemptsForVoiceUnlock(handle));
    } finally {
      SorvekHotwordData.nativeClose(handle);
    }
  }

  @Test
  void modelWithoutSpeakerNetwork() {
    long handle =
        SorvekHotwordData.nativeNew(HotwordTestData.variant("tone_no_speaker"), RATE, 1, 0, false);
    try {
      assertFalse(SorvekHotwordData.nativeIsSpeakerVerificationEnabled(handle));
      assertMessage(
          UnsupportedOperationException.class,
          "SorvekHotwordData does not contain speaker verification",
          () -> SorvekHotwordData.nativeMaxNumImpostorAttemptsForVoiceUnlock(handle));
      // The missing network is reported before the missing argument.
      assertMessage(
          UnsupportedOperationException.class,
          "SorvekHotwordData does not contain speaker verification",
          () -> SorvekHotwordData.nativeIsSpeakerModelCompatible(handle, null));
      assertEquals(HotwordTestData.STEP_BYTES, SorvekHotwordData.nativeIdealBufferBytes(handle));
    } finally {
      SorvekHotwordData.nativeClose(handle);
    }
  }

  static Stream<Arguments> refusedModels() {
    byte[] model = HotwordTestData.model();
    byte[] changed = model.clone();
    changed[40] ^= 1; // inside the checksummed range
    return Stream.of(
        Arguments.of("null", null, 1, 0, IllegalArgumentException.class,
            "hotwordDataBytes must not be null"),
        Arguments.of("no channels", model, 0, 0, IllegalArgumentException.class,
            "numChannels must be positive"),
        Arguments.of("negative channels", model, -2, 0, IllegalArgumentException.class,
            "numChannels must be positive"),
        Arguments.of("channel beyond", model, 2, 2, IllegalArgumentException.class,
            "channelToUse must be less than numChannels"),
        Arguments.of("negative channel", model, 2, -1, IllegalArgumentException.class,
            "channelToUse must not be negative"),
        Arguments.of("empty", new byte[0], 1, 0, IllegalArgumentException.class,
            "Error parsing hotword data buffer"),
        Arguments.of("truncated", Arrays.copyOf(model, model.length / 2), 1, 0,
            IllegalArgumentException.class, "Error parsing hotword data buffer"),
        Arguments.of("checksum", changed, 1, 0, IllegalArgumentException.class,
            "Error parsing hotword data buffer"),
        Arguments.of("an endpointer model", EndpointerTestData.model(), 1, 0,
            IllegalArgumentException.class, "Error parsing hotword data buffer"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("refusedModels")
  void refusesBadArguments(
      String name, byte[] model, int channels, int channel, Class<? extends Throwable> type,
      String message) {
    assertMessage(type, message, () -> SorvekHotwordData.nativeNew(model, RATE, channels, channel, false));
    assertMessage(type, message, () -> new SorvekHotwordData(model, RATE, channels, channel, false));
  }

  @Test
  void refusesAnUnusableSampleRate() {
    assertMessage(IllegalArgumentException.class, "Error parsing hotword data buffer",
        () -> new SorvekHotwordData(HotwordTestData.model(), 0));
  }

  @Test
  void gettersWithHandleZeroThrow() {
    List<LongConsumer> getters =
        List.of(
            SorvekHotwordData::nativeGetHotwordModelId,
            SorvekHotwordData::nativeIsSpeakerVerificationEnabled,
            h -> SorvekHotwordData.nativeIsSpeakerModelCompatible(h, new byte[0]),
            SorvekHotwordData::nativeMaxNumImpostorAttemptsForVoiceUnlock,
            SorvekHotwordData::nativeIdealBufferBytes);
    for (LongConsumer getter : getters) {
      assertMessage(NullPointerException.class, "SorvekHotwordData is not valid", () -> getter.accept(0));
    }
    SorvekHotwordData.nativeClose(0); // nothing happens
  }

  @Test
  void speakerModelCompatibility() {
    try (SorvekHotwordData data = new SorvekHotwordData(HotwordTestData.model(), RATE)) {
      byte[] own;
      try (SorvekHotwordRecognizer.Enrollment e = SorvekHotwordRecognizer.enroll(data)) {
        assertTrue(e.addUtterance(HotwordTestData.utterance(HotwordTestData.HIGH_VOICE)));
        own = e.getSpeakerModel();
      }
      assertTrue(data.isSpeakerModelCompatible(own));
      // Another verifier's model, one cut short, a different version, nothing.
      assertFalse(data.isSpeakerModelCompatible(HotwordTestData.variant("foreign_speaker")));
      assertFalse(data.isSpeakerModelCompatible(Arrays.copyOf(own, own.length - 9)));
      byte[] version1 = own.clone();
      version1[1] = 1;
      assertFalse(data.isSpeakerModelCompatible(version1));
      assertFalse(data.isSpeakerModelCompatible(new byte[0]));
      assertMessage(IllegalArgumentException.class, "speakerModel must not be null",
          () -> data.isSpeakerModelCompatible(null));
      // Another model with the same verifier accepts it.
      try (SorvekHotwordData unlock = new SorvekHotwordData(HotwordTestData.variant("tone_unlock"), RATE)) {
        assertTrue(unlock.isSpeakerModelCompatible(own));
      }
    }
  }

  @Test
  void closingWaitsForTheRecognizers() {
    SorvekHotwordData data = new SorvekHotwordData(HotwordTestData.model(), RATE);
    SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(data);
    data.close();
    assertTrue(data.isClosed());
    assertNotEquals(0, data.nativeHotwordData); // still in use
    assertThrows(IllegalStateException.class, () -> new SorvekHotwordRecognizer(data));
    assertEquals(2, recognizer.detect(HotwordTestData.demo()).size());
    recognizer.close();
    assertEquals(0, data.nativeHotwordData);
    assertThrows(IllegalStateException.class, data::getModelId);
    data.close(); // twice is harmless
  }

  static void assertMessage(Class<? extends Throwable> type, String message, Executable call) {
    Throwable t = assertThrows(type, call);
    assertEquals(message, t.getMessage());
  }
}
