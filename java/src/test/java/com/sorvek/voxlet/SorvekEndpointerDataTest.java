package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import org.junit.jupiter.api.Test;

class SorvekEndpointerDataTest {
  @Test
  void loadsTheDemoModel() {
    try (SorvekEndpointerData data = new SorvekEndpointerData(EndpointerTestData.model(), 16000)) {
      // 10 ms frame steps at 16 kHz, stacker step 3: 2 * 160 * 3 bytes.
      assertEquals(960, data.getIdealBufferBytes());
      assertEquals(30, data.getStepMillis());
      String id = data.getModelId();
      assertTrue(id.startsWith(EndpointerTestData.MODEL_ID_PREFIX), id);
      assertEquals(EndpointerTestData.MODEL_ID_PREFIX.length() + 22, id.length());
      assertEquals(id, SorvekEndpointerData.nativeGetEndpointerModelId(data.nativeEndpointerData));
    }
  }

  @Test
  void idealBufferFollowsTheSampleRate() {
    long h = SorvekEndpointerData.nativeNew(EndpointerTestData.model(), 32000);
    try {
      assertEquals(1920, SorvekEndpointerData.nativeIdealBufferBytes(h));
    } finally {
      SorvekEndpointerData.nativeClose(h);
    }
  }

  @Test
  void refusesWhatCannotBeLoaded() {
    IllegalArgumentException nul =
        assertThrows(IllegalArgumentException.class, () -> SorvekEndpointerData.nativeNew(null, 16000));
    assertEquals("endpointerDataBytes must not be null", nul.getMessage());

    byte[] model = EndpointerTestData.model();
    byte[] changed = model.clone();
    changed[model.length / 2] ^= 1; // inside the checksummed range
    byte[][] bad = {new byte[0], {6, 0x25, 0x25}, changed, Arrays.copyOf(model, 100)};
    for (byte[] b : bad) {
      IllegalArgumentException e =
          assertThrows(IllegalArgumentException.class, () -> SorvekEndpointerData.nativeNew(b, 16000));
      assertEquals("Error parsing endpointer data buffer", e.getMessage());
    }
    // The front end needs a positive sample rate (and an upper band limit below Nyquist).
    for (int rate : new int[] {0, -16000, 12000}) {
      IllegalArgumentException e =
          assertThrows(IllegalArgumentException.class, () -> SorvekEndpointerData.nativeNew(model, rate));
      assertEquals("Error parsing endpointer data buffer", e.getMessage());
    }
  }

  @Test
  void modelIdIsOptionalAndShortIdsAreNotChecked() {
    long none = SorvekEndpointerData.nativeNew(EndpointerTestData.modelWithId(0, null), 16000);
    try {
      assertNull(SorvekEndpointerData.nativeGetEndpointerModelId(none));
    } finally {
      SorvekEndpointerData.nativeClose(none);
    }
    // Five bytes, no terminator, no checksum.
    long shortId = SorvekEndpointerData.nativeNew(EndpointerTestData.modelWithId(5, null), 16000);
    try {
      assertEquals("voxle", SorvekEndpointerData.nativeGetEndpointerModelId(shortId));
    } finally {
      SorvekEndpointerData.nativeClose(shortId);
    }
    // Bytes that are not text come back as '?'; a zero byte ends the id.
    byte[] odd = {(byte) 0xff, 'a', (byte) 0xc3, (byte) 0xa9, (byte) 0x80, 0, 'z'};
    long oddId = SorvekEndpointerData.nativeNew(EndpointerTestData.modelWithId(odd.length, odd), 16000);
    try {
      assertEquals("?a\u00e9?", SorvekEndpointerData.nativeGetEndpointerModelId(oddId));
    } finally {
      SorvekEndpointerData.nativeClose(oddId);
    }
  }

  @Test
  void handleZeroIsNotValid() {
    NullPointerException a =
        assertThrows(NullPointerException.class, () -> SorvekEndpointerData.nativeIdealBufferBytes(0));
    assertEquals("SorvekEndpointerData is not valid", a.getMessage());
    NullPointerException b =
        assertThrows(NullPointerException.class, () -> SorvekEndpointerData.nativeGetEndpointerModelId(0));
    assertEquals("SorvekEndpointerData is not valid", b.getMessage());
    SorvekEndpointerData.nativeClose(0); // nothing happens
  }

  @Test
  void closeWaitsForTheEndpointers() {
    SorvekEndpointerData data = new SorvekEndpointerData(EndpointerTestData.model(), 16000);
    SorvekEndpointer endpointer = new SorvekEndpointer(data);
    data.close();
    assertTrue(data.isClosed());
    assertNotEquals(0, data.nativeEndpointerData); // still borrowed
    assertThrows(IllegalStateException.class, () -> new SorvekEndpointer(data));
    assertThrows(IllegalStateException.class, data::getModelId);
    endpointer.process(EndpointerTestData.speech()); // still usable
    endpointer.close();
    assertEquals(0, data.nativeEndpointerData);
    data.close();
    endpointer.close();
  }
}
