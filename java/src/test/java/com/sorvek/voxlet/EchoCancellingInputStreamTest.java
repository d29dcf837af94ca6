package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class EchoCancellingInputStreamTest {
  private static final byte[] DEFAULTS = new byte[0];

  // EchoCancellerConfig bytes: the count byte, then id + little-endian value.
  private static byte[] config(Integer historyMs, Integer precomputed, Integer eraserType) {
    ByteArrayOutputStream b = new ByteArrayOutputStream();
    int count = 0;
    ByteArrayOutputStream fields = new ByteArrayOutputStream();
    if (eraserType != null) {
      fields.write(2);
      fields.write(1);
      fields.write(3);
      fields.write(eraserType);
      count++;
    }
    if (historyMs != null) {
      fields.write(3);
      writeInt(fields, historyMs);
      count++;
    }
    if (precomputed != null) {
      fields.write(4);
      writeInt(fields, precomputed);
      count++;
    }
    b.write(count);
    b.writeBytes(fields.toByteArray());
    return b.toByteArray();
  }

  private static void writeInt(ByteArrayOutputStream b, int v) {
    for (int i = 0; i < 4; i++) {
      b.write((v >>> (8 * i)) & 0xff);
    }
  }

  private static byte[] noise(int samples, int amplitude, long seed) {
    Random r = new Random(seed);
    byte[] b = new byte[2 * samples];
    for (int i = 0; i < samples; i++) {
      int v = r.nextInt(2 * amplitude + 1) - amplitude;
      b[2 * i] = (byte) v;
      b[2 * i + 1] = (byte) (v >> 8);
    }
    return b;
  }

  private static short sample(byte[] b, int i) {
    return (short) ((b[2 * i] & 0xff) | (b[2 * i + 1] << 8));
  }

  private static double energy(byte[] b, int from, int to) {
    double e = 0;
    for (int i = from; i < to; i++) {
      e += (double) sample(b, i) * sample(b, i);
    }
    return e;
  }

  private static byte[] readAll(InputStream in, int chunk) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buffer = new byte[chunk];
    int n;
    while ((n = in.read(buffer, 0, buffer.length)) >= 0) {
      out.write(buffer, 0, n);
    }
    return out.toByteArray();
  }

  private static void assertThrowsWith(
      Class<? extends Throwable> type, String message, Executable call) {
    Throwable t = assertThrows(type, call);
    assertEquals(message, t.getMessage());
  }

  @Test
  void creationFailuresThrowTheirMessages() {
    assertThrowsWith(
        IllegalArgumentException.class,
        "echoCancellerConfig cannot be null",
        () -> EchoCancellingInputStream.nativeNew(null, 16000));
    assertThrowsWith(
        IllegalArgumentException.class,
        "Failed to parse echo canceller config",
        () -> EchoCancellingInputStream.nativeNew(config(null, null, 7), 16000));
    assertThrowsWith(
        OutOfMemoryError.class,
        "Failed to allocate EchoCancellerData",
        () -> EchoCancellingInputStream.nativeNew(config(null, null, 1), 16000));
    assertThrowsWith(
        OutOfMemoryError.class,
        "Failed to allocate EchoCancellerData",
        () -> EchoCancellingInputStream.nativeNew(config(-1200, null, null), 16000));
    assertThrowsWith(
        OutOfMemoryError.class,
        "Failed to allocate EchoCancellerData",
        () -> EchoCancellingInputStream.nativeNew(DEFAULTS, 0));
    // A smoothing count that would make every read take hours is refused
    // like any other configuration that cannot be built.
    assertThrowsWith(
        OutOfMemoryError.class,
        "Failed to allocate EchoCancellerData",
        () -> EchoCancellingInputStream.nativeNew(smoothingConfig(1795162115), 16000));
    long h = EchoCancellingInputStream.nativeNew(smoothingConfig(256), 16000);
    assertTrue(h != 0);
    try (EchoCancellingInputStream s =
        new EchoCancellingInputStream(new ByteArrayInputStream(new byte[0]), 16000, DEFAULTS)) {
      s.nativeClose(h);
    } catch (IOException e) {
      throw new AssertionError(e);
    }
  }

  // An EchoCancellerConfig whose eraser_config sets frequency_smoothing_iterations.
  private static byte[] smoothingConfig(int iterations) {
    ByteArrayOutputStream b = new ByteArrayOutputStream();
    b.write(1); // one field: eraser_config
    b.write(2);
    b.write(1); // one field: frequency_smoothing_iterations
    b.write(2);
    writeInt(b, iterations);
    return b.toByteArray();
  }

  @Test
  void closedHandleAndArgumentChecks() throws IOException {
    try (EchoCancellingInputStream s =
        new EchoCancellingInputStream(new ByteArrayInputStream(new byte[0]), 16000, DEFAULTS)) {
      assertEquals(2048, s.getIdealReadSize());
      String closed = "EchoCancellingInputStream has been closed";
      byte[] a = new byte[64];
      byte[] r = new byte[64];
      byte[] o = new byte[64];
      assertThrowsWith(IllegalStateException.class, closed,
          () -> s.nativeProcess(0, a, 0, r, 0, o, 0, 64));
      assertThrowsWith(IllegalStateException.class, closed, () -> s.nativeFlush(0, o, 0, 64));
      assertThrowsWith(IllegalStateException.class, closed, () -> s.nativeGetIdealOutputSize(0));
      s.nativeClose(0); // no effect

      long h = EchoCancellingInputStream.nativeNew(DEFAULTS, 16000);
      try {
        assertEquals(2048, s.nativeGetIdealOutputSize(h));
        Object[][] cases = {
          {IllegalArgumentException.class, "mixedInput can not be null", null, 0, r, 0, o, 0, 64},
          {IllegalArgumentException.class, "referenceInput cannot be null", a, 0, null, 0, o, 0, 64},
          {IllegalArgumentException.class, "mixedBytesRead is not a multiple of 2", a, 3, r, 0, o, 0, 64},
          {IllegalArgumentException.class, "mixedBytesRead must not be negative", a, -2, r, 0, o, 0, 64},
          {IllegalArgumentException.class, "referenceBytesRead is not a multiple of 2", a, 0, r, 1, o, 0, 64},
          {IllegalArgumentException.class, "referenceBytesRead must not be negative", a, 0, r, -4, o, 0, 64},
          {IllegalArgumentException.class, "output cannot be null", a, 0, r, 0, null, 0, 64},
          {IllegalArgumentException.class, "outputByteOffset is not a multiple of 2", a, 0, r, 0, o, 1, 2},
          {IllegalArgumentException.class, "outputByteOffset must not be negative", a, 0, r, 0, o, -2, 2},
          {IllegalArgumentException.class, "outputSizeBytes is not a multiple of 2", a, 0, r, 0, o, 0, 5},
          {IllegalArgumentException.class, "outputSizeBytes must not be negative", a, 0, r, 0, o, 0, -2},
          {ArrayIndexOutOfBoundsException.class,
            "outputByteOffset + outputSizeBytes is greater than the length of output", a, 0, r, 0, o, 2, 64},
          {ArrayIndexOutOfBoundsException.class,
            "mixedBytesRead is greater than the length of mixedInput", a, 66, r, 0, o, 0, 64},
          {ArrayIndexOutOfBoundsException.class,
            "referenceBytesRead is greater than the length of referenceInput", a, 0, r, 66, o, 0, 64},
        };
        for (Object[] c : cases) {
          @SuppressWarnings("unchecked")
          Class<? extends Throwable> type = (Class<? extends Throwable>) c[0];
          assertThrowsWith(type, (String) c[1],
              () -> s.nativeProcess(h, (byte[]) c[2], (Integer) c[3], (byte[]) c[4],
                  (Integer) c[5], (byte[]) c[6], (Integer) c[7], (Integer) c[8]));
        }
        assertThrowsWith(IllegalArgumentException.class, "output cannot be null",
            () -> s.nativeFlush(h, null, 0, 2));
        assertThrowsWith(IllegalArgumentException.class, "outputSizeBytes is not a multiple of 2",
            () -> s.nativeFlush(h, o, 0, 3));
        assertThrowsWith(ArrayIndexOutOfBoundsException.class,
            "outputByteOffset + outputSizeBytes is greater than the length of output",
            () -> s.nativeFlush(h, o, 62, 4));
        // offset + size equal to the length is fine.
        assertTrue(s.nativeProcess(h, a, 64, r, 64, o, 0, 64) >= -1);
        assertTrue(s.nativeFlush(h, o, 60, 4) >= 0);
      } finally {
        s.nativeClose(h);
      }
    }
  }

  @Test
  void nativePhases() throws IOException {
    try (EchoCancellingInputStream s =
        new EchoCancellingInputStream(new ByteArrayInputStream(new byte[0]), 16000, DEFAULTS)) {
      byte[] mixed = noise(1000, 2000, 1);
      byte[] ref = noise(1000, 2000, 2);
      byte[] out = new byte[4096];
      long h = EchoCancellingInputStream.nativeNew(DEFAULTS, 16000);
      try {
        // Nothing offered, nothing pending: -1.
        assertEquals(-1, s.nativeProcess(h, mixed, 0, ref, 0, out, 0, out.length));
        // Aligning with no output room returns at once: nothing consumed.
        assertEquals(-1, s.nativeProcess(h, mixed, 2000, ref, 2000, out, 0, 0));
        assertEquals(2000, s.mixedInputBufferWritePos);
        // Aligning: everything is taken and buffered, nothing comes out yet.
        assertEquals(0, s.nativeProcess(h, mixed, 2000, ref, 2000, out, 0, out.length));
        assertEquals(0, s.mixedInputBufferWritePos);
        assertEquals(0, s.referenceInputBufferWritePos);
        assertEquals(false, s.latched);
        // Flushing returns the delayed audio unchanged.
        byte[] flushed = new byte[2000];
        assertEquals(2000, s.nativeFlush(h, flushed, 0, 2000));
        assertArrayEquals(mixed, flushed);
        assertEquals(0, s.nativeFlush(h, flushed, 0, 2000));
      } finally {
        s.nativeClose(h);
      }
      h = EchoCancellingInputStream.nativeNew(config(null, 0, null), 16000);
      try {
        // Precomputed alignment 0: nothing taken or written, but latched: 0.
        assertEquals(0, s.nativeProcess(h, mixed, 2000, ref, 2000, out, 0, out.length));
        assertTrue(s.latched);
        assertEquals(0, s.alignmentIndex);
        assertEquals(2000, s.mixedInputBufferWritePos);
      } finally {
        s.nativeClose(h);
      }
      h = EchoCancellingInputStream.nativeNew(config(null, 480, null), 16000);
      try {
        assertEquals(960, s.nativeProcess(h, mixed, 2000, ref, 2000, out, 0, out.length));
        assertTrue(s.latched);
        assertEquals(-480, s.alignmentIndex);
        assertEquals(2000, s.referenceInputBufferWritePos); // no reference taken yet
        byte[] original = noise(1000, 2000, 1);
        for (int i = 0; i < 960; i++) {
          assertEquals(original[i], out[i]);
        }
        // The displaced samples moved to the front of the mixed array.
        assertEquals(1040, s.mixedInputBufferWritePos);
        assertEquals(noise(1000, 2000, 1)[960], mixed[0]);
      } finally {
        s.nativeClose(h);
      }
    }
  }

  @Test
  void streamErasesAnEchoWithAKnownDelayAndKeepsTheLength() throws IOException {
    int n = 48000;
    byte[] ref = noise(n, 8000, 3);
    byte[] mic = new byte[2 * n];
    // The microphone hears the reference 480 samples late.
    System.arraycopy(ref, 0, mic, 2 * 480, 2 * (n - 480));
    byte[] cleaned;
    try (EchoCancellingInputStream in =
        new EchoCancellingInputStream(
            new ByteArrayInputStream(mic), new ByteArrayInputStream(ref), 16000,
            config(null, 480, null))) {
      cleaned = readAll(in, 999);
      assertTrue(in.isLatched());
      assertEquals(-480, in.getAlignmentIndex());
    }
    assertEquals(mic.length, cleaned.length);
    // The last 480 microphone samples pair with reference past its end.
    double before = energy(mic, 4000, n - 1000);
    double after = energy(cleaned, 4000, n - 1000);
    assertTrue(10 * Math.log10(before / after) > 25, "ERLE " + 10 * Math.log10(before / after));
  }

  @Test
  void pushedReferenceAndPassThroughWhileAligning() throws IOException {
    byte[] mic = noise(30000, 3000, 4);
    try (EchoCancellingInputStream in =
        new EchoCancellingInputStream(new ByteArrayInputStream(mic), 16000, DEFAULTS)) {
      byte[] ref = noise(30000, 3000, 5);
      in.writeReference(ref, 0, 1001); // odd lengths are fine
      in.writeReference(ref, 1001, ref.length - 1001);
      // Unrelated signals never latch: the microphone comes back unchanged.
      byte[] out = readAll(in, 4096);
      assertArrayEquals(mic, out);
      assertEquals(false, in.isLatched());
      assertEquals(-1, in.read());
    }
  }

  @Test
  void closeIsIdempotentAndReadAfterCloseFails() throws IOException {
    EchoCancellingInputStream in =
        new EchoCancellingInputStream(
            new ByteArrayInputStream(noise(100, 10, 6)), new ByteArrayInputStream(new byte[0]),
            16000, DEFAULTS);
    in.close();
    in.close();
    assertThrows(IOException.class, () -> in.read(new byte[10], 0, 10));
    assertThrows(IllegalStateException.class, () -> in.writeReference(new byte[2], 0, 2));
  }

  @Test
  void speechFixturesPassThroughCompletely() throws IOException {
    Path dir = Path.of(System.getProperty("voxlet.testdata"), "echo_canceller");
    byte[] far = Files.readAllBytes(dir.resolve("far_end.raw"));
    byte[] near = Files.readAllBytes(dir.resolve("near_end.raw"));
    // A microphone with an odd trailing byte: it is dropped, the rest kept.
    byte[] mic = new byte[near.length + 1];
    System.arraycopy(near, 0, mic, 0, near.length);
    try (EchoCancellingInputStream in =
        new EchoCancellingInputStream(
            new ByteArrayInputStream(mic), new ByteArrayInputStream(far), 16000, DEFAULTS)) {
      byte[] out = readAll(in, 3333);
      assertEquals(near.length, out.length);
    }
  }

  @Test
  void streamFindsTheAlignmentOfASpeechEchoItself() throws IOException {
    Path dir = Path.of(System.getProperty("voxlet.testdata"), "echo_canceller");
    byte[] far = Files.readAllBytes(dir.resolve("far_end.raw"));
    byte[] config = Files.readAllBytes(dir.resolve("default_config.bin"));
    // The reference capture leads: microphone sample n is an echo (half
    // level) of reference sample n + 1760.
    int samples = far.length / 2 - 1760;
    byte[] mic = new byte[2 * samples];
    for (int i = 0; i < samples; i++) {
      int v = sample(far, i + 1760) / 2;
      mic[2 * i] = (byte) v;
      mic[2 * i + 1] = (byte) (v >> 8);
    }
    byte[] cleaned;
    try (EchoCancellingInputStream in =
        new EchoCancellingInputStream(
            new ByteArrayInputStream(mic), new ByteArrayInputStream(far), 16000, config)) {
      // One hop of the recommended 512 ms eraser window.
      assertEquals(8192, in.getIdealReadSize());
      cleaned = readAll(in, 8192);
      assertTrue(in.isLatched());
      assertEquals(1760, in.getAlignmentIndex());
    }
    assertEquals(mic.length, cleaned.length);
    // Erasing starts once the buffered audio (up to 1.6 s) has been paired;
    // the last window (8192 samples) comes out of the flush as a fade into
    // the microphone.
    double before = energy(mic, 40000, samples - 8192);
    double after = energy(cleaned, 40000, samples - 8192);
    assertTrue(10 * Math.log10(before / after) > 20, "ERLE " + 10 * Math.log10(before / after));
  }
}
