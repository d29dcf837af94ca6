package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.sorvek.voxlet.SorvekEndpointer.Event;
import com.sorvek.voxlet.SorvekEndpointer.SorvekEndpointerResult;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class SorvekEndpointerTest {
  private SorvekEndpointerData data;
  private long handle;

  @BeforeEach
  void open() {
    data = new SorvekEndpointerData(EndpointerTestData.model(), EndpointerTestData.RATE);
    handle = SorvekEndpointer.nativeNew(data);
    assertNotEquals(0, handle);
  }

  @AfterEach
  void close() {
    SorvekEndpointer.nativeClose(handle);
    data.close();
  }

  // The speech of testdata/endpointer/speech.wav (see its README).
  private static final List<Event> SPEECH_EVENTS =
      List.of(
          new Event(true, 810), new Event(false, 3930), new Event(true, 5280), new Event(false, 8220));

  @Test
  void findsTheSpeechOfTheFixture() {
    try (SorvekEndpointer endpointer = new SorvekEndpointer(data)) {
      assertEquals(SPEECH_EVENTS, endpointer.process(EndpointerTestData.speech()));
      assertFalse(endpointer.isSpeech());
      assertEquals(8220, endpointer.getEventStartMillis());
      assertEquals(9249, endpointer.getProcessedMillis());
    }
  }

  @ParameterizedTest
  @ValueSource(ints = {1, 7, 958, 960, 961, 4096, 50000})
  void eventsDoNotDependOnHowTheAudioIsSplit(int chunk) {
    byte[] pcm = EndpointerTestData.speech();
    try (SorvekEndpointer endpointer = new SorvekEndpointer(data)) {
      List<Event> events = new ArrayList<>();
      for (int i = 0; i < pcm.length; i += chunk) {
        events.addAll(endpointer.process(pcm, i, Math.min(chunk, pcm.length - i)));
      }
      assertEquals(SPEECH_EVENTS, events);
      assertEquals(9249, endpointer.getProcessedMillis());
    }
  }

  @Test
  void respondsToTheSpeechBandOnly() {
    // 1 kHz from 1.0 s to 2.0 s, 6 kHz from 3.0 s to 4.0 s, 300 Hz from 5.0 s to 5.5 s.
    byte[] pcm =
        EndpointerTestData.bursts(
            7000, new int[] {1000, 2000, 1000, 8000}, new int[] {3000, 4000, 6000, 8000},
            new int[] {5000, 5500, 300, 2000});
    try (SorvekEndpointer endpointer = new SorvekEndpointer(data)) {
      List<Event> events = endpointer.process(pcm);
      assertEquals(4, events.size(), events.toString());
      // Onsets move back by the 210 ms margin, ends follow the last tone step
      // by the trailing margin; the 6 kHz tone is no speech.
      assertTrue(events.get(0).isSpeechStart());
      assertEquals(1000 - 210, events.get(0).getTimeMillis(), 30);
      assertTrue(events.get(1).isSpeechEnd());
      assertEquals(2000 + 420, events.get(1).getTimeMillis(), 60);
      assertTrue(events.get(2).isSpeechStart());
      assertEquals(5000 - 210, events.get(2).getTimeMillis(), 30);
      assertTrue(events.get(3).isSpeechEnd());
      assertEquals(5500 + 420, events.get(3).getTimeMillis(), 60);
    }
  }

  @Test
  void resultObjectIsReusedAndChangesOnlyOnSteps() {
    byte[] pcm = EndpointerTestData.speech();
    SorvekEndpointerResult first = SorvekEndpointer.nativeProcess(handle, pcm, 0, 100);
    // 50 samples make no processing step: the object is unchanged (all zero).
    assertEquals(0, first.bytesConsumed);
    assertEquals(0, first.eventTimestampMs);
    assertEquals(0, first.endpointerEvent);
    first.bytesConsumed = 12345;
    SorvekEndpointerResult second = SorvekEndpointer.nativeProcess(handle, pcm, 100, 100);
    assertSame(first, second);
    assertEquals(12345, second.bytesConsumed);
    // With more audio a step runs, and the bytes of the earlier calls count.
    SorvekEndpointerResult third = SorvekEndpointer.nativeProcess(handle, pcm, 200, 4000);
    assertSame(first, third);
    assertTrue(third.bytesConsumed > 200 && third.bytesConsumed <= 4200, "" + third.bytesConsumed);
    assertEquals(0, third.bytesConsumed % 2);
  }

  @Test
  void draining() {
    // Offered everything at once, a call runs one step; calling again with the unconsumed rest
    // runs the next. The speech is found with timestamps that only change when the event does.
    byte[] pcm = EndpointerTestData.speech();
    int start = 0;
    int steps = 0;
    long lastTimestamp = 0;
    int lastEvent = 0;
    List<Long> changes = new ArrayList<>();
    for (;;) {
      SorvekEndpointerResult r = SorvekEndpointer.nativeProcess(handle, pcm, start, pcm.length - start);
      if (r.bytesConsumed == start) {
        break; // no further step: everything was taken
      }
      steps++;
      start = r.bytesConsumed;
      if (r.endpointerEvent != lastEvent) {
        changes.add(r.eventTimestampMs);
        lastEvent = r.endpointerEvent;
      } else {
        assertEquals(lastTimestamp, r.eventTimestampMs);
      }
      lastTimestamp = r.eventTimestampMs;
    }
    assertEquals(List.of(810L, 3930L, 5280L, 8220L), changes);
    assertTrue(steps >= 300, "" + steps);
  }

  @Test
  void resetZeroesTheResult() {
    byte[] pcm = EndpointerTestData.speech();
    SorvekEndpointerResult r = null;
    for (int i = 0; i < 2 * 16000 * 2; i += 960) {
      r = SorvekEndpointer.nativeProcess(handle, pcm, i, 960);
    }
    assertEquals(1, r.endpointerEvent); // in the first word
    assertNotEquals(0, r.bytesConsumed);
    assertNotEquals(0, r.eventTimestampMs);
    SorvekEndpointer.nativeReset(handle);
    assertEquals(0, r.bytesConsumed);
    assertEquals(0, r.eventTimestampMs);
    assertEquals(0, r.endpointerEvent);

    // And the endpointer starts over.
    try (SorvekEndpointer endpointer = new SorvekEndpointer(data)) {
      endpointer.process(pcm, 0, 64000);
      endpointer.reset();
      assertFalse(endpointer.isSpeech());
      assertEquals(0, endpointer.getProcessedMillis());
      assertEquals(SPEECH_EVENTS, endpointer.process(pcm));
    }
  }

  @Test
  void handleZeroIsClosed() {
    IllegalStateException a =
        assertThrows(
            IllegalStateException.class, () -> SorvekEndpointer.nativeProcess(0, new byte[4], 0, 4));
    assertEquals("SorvekEndpointer has been closed", a.getMessage());
    IllegalStateException b =
        assertThrows(IllegalStateException.class, () -> SorvekEndpointer.nativeReset(0));
    assertEquals("SorvekEndpointer has been closed", b.getMessage());
    SorvekEndpointer.nativeClose(0); // nothing happens

    SorvekEndpointer endpointer = new SorvekEndpointer(data);
    endpointer.close();
    endpointer.close();
    assertThrows(IllegalStateException.class, () -> endpointer.process(new byte[4]));
    assertThrows(IllegalStateException.class, endpointer::reset);
  }

  @Test
  void processChecksItsArguments() {
    byte[] pcm = new byte[64];
    Object[][] cases = {
      {null, 0, 4, IllegalArgumentException.class, "audio buffer must not be null"},
      {pcm, 1, 4, IllegalArgumentException.class, "startByte is not 2 byte aligned to sample size"},
      {pcm, -2, 4, IllegalArgumentException.class, "startByte must not be negative"},
      {pcm, 0, 3, IllegalArgumentException.class, "lengthBytes is not a multiple of 2"},
      {pcm, 4, -2, IllegalArgumentException.class, "lengthBytes must not be negative"},
      {pcm, 2, 64, ArrayIndexOutOfBoundsException.class,
          "startByte + lengthBytes is over the end of the audioBuffer"},
      {pcm, Integer.MAX_VALUE - 1, 2, ArrayIndexOutOfBoundsException.class,
          "startByte + lengthBytes is over the end of the audioBuffer"},
      // The odd count is found before the null array or the bounds are looked at.
      {pcm, 3, -3, IllegalArgumentException.class, "startByte is not 2 byte aligned to sample size"},
    };
    for (Object[] c : cases) {
      @SuppressWarnings("unchecked")
      Class<? extends Throwable> type = (Class<? extends Throwable>) c[3];
      Throwable t =
          assertThrows(
              type,
              () -> SorvekEndpointer.nativeProcess(handle, (byte[]) c[0], (int) c[1], (int) c[2]));
      assertEquals(c[4], t.getMessage());
    }
    // Up to the end of the array is fine.
    SorvekEndpointer.nativeProcess(handle, pcm, 2, 62);
    SorvekEndpointer.nativeProcess(handle, pcm, 64, 0);
  }

  @Test
  void newChecksTheData() {
    NullPointerException a = assertThrows(NullPointerException.class, () -> SorvekEndpointer.nativeNew(null));
    assertEquals("endpointerData is null.", a.getMessage());
    SorvekEndpointerData closed = new SorvekEndpointerData(EndpointerTestData.model(), 16000);
    closed.close();
    NullPointerException b = assertThrows(NullPointerException.class, () -> SorvekEndpointer.nativeNew(closed));
    assertEquals("Provided endpointerData appears to have been deleted", b.getMessage());
    assertThrows(NullPointerException.class, () -> new SorvekEndpointer(null));

    // A model whose state machine has no window loads, but no endpointer can run on it.
    try (SorvekEndpointerData noWindows =
        new SorvekEndpointerData(EndpointerTestData.modelWithWindows(0, 1, 0, 1), 16000)) {
      IllegalArgumentException c =
          assertThrows(IllegalArgumentException.class, () -> SorvekEndpointer.nativeNew(noWindows));
      assertEquals("Error creating endpointer state", c.getMessage());
      assertThrows(IllegalArgumentException.class, () -> new SorvekEndpointer(noWindows));
    }
    // With the demo's own windows the bytes (checksum included) are the demo model's.
    assertArrayEquals(EndpointerTestData.model(), EndpointerTestData.modelWithWindows(5, 13, 5, 3));
    try (SorvekEndpointerData same =
            new SorvekEndpointerData(EndpointerTestData.modelWithWindows(5, 13, 5, 3), 16000);
        SorvekEndpointer endpointer = new SorvekEndpointer(same)) {
      assertEquals(SPEECH_EVENTS, endpointer.process(EndpointerTestData.speech()));
    }
  }

  @Test
  void oddByteCountsWaitForTheirPartner() {
    byte[] pcm = EndpointerTestData.speech();
    try (SorvekEndpointer endpointer = new SorvekEndpointer(data)) {
      List<Event> events = new ArrayList<>();
      int i = 0;
      int[] sizes = {3, 1001, 1, 2, 9999};
      for (int k = 0; i < pcm.length; k++) {
        int n = Math.min(sizes[k % sizes.length], pcm.length - i);
        events.addAll(endpointer.process(pcm, i, n));
        i += n;
      }
      assertEquals(SPEECH_EVENTS, events);
    }
  }

  @Test
  void endpointersShareTheirData() throws Exception {
    byte[] pcm = EndpointerTestData.speech();
    List<Thread> threads = new ArrayList<>();
    List<List<Event>> results = new ArrayList<>();
    for (int t = 0; t < 4; t++) {
      List<Event> out = new ArrayList<>();
      results.add(out);
      threads.add(
          new Thread(
              () -> {
                try (SorvekEndpointer e = new SorvekEndpointer(data)) {
                  out.addAll(e.process(pcm));
                }
              }));
    }
    threads.forEach(Thread::start);
    for (Thread t : threads) {
      t.join();
    }
    for (List<Event> r : results) {
      assertEquals(SPEECH_EVENTS, r);
    }
  }
}
