package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class DecimatingInputStreamTest {
  private DecimatingInputStream stream;
  private long handle;

  @BeforeEach
  void open() {
    // A stream object to call the instance methods on, and a handle of our own.
    stream = new DecimatingInputStream(new ByteArrayInputStream(new byte[0]), 16000, 8000);
    handle = DecimatingInputStream.nativeNew(16000, 8000, 256);
    assertNotEquals(0, handle);
  }

  @AfterEach
  void close() throws IOException {
    stream.nativeClose(handle);
    stream.close();
  }

  @ParameterizedTest
  @CsvSource(
      delimiter = '|',
      value = {
        "0     | 16000 | 100 | inputSampleRate must be positive",
        "-8000 | 16000 | 100 | inputSampleRate must be positive",
        "16000 | 16000 | 100 | outputSampleRate must be less than inputSampleRate",
        "16000 | 48000 | 100 | outputSampleRate must be less than inputSampleRate",
        "16000 | 0     | 100 | outputSampleRate must be positive",
        "16000 | -1    | 100 | outputSampleRate must be positive",
        "16000 | 8000  | 0   | idealBufferSize must be greater than 0",
        "16000 | 8000  | -5  | idealBufferSize must be greater than 0",
      })
  void nativeNewRefusesBadArguments(int in, int out, int ideal, String message) {
    IllegalArgumentException e =
        assertThrows(
            IllegalArgumentException.class, () -> DecimatingInputStream.nativeNew(in, out, ideal));
    assertEquals(message, e.getMessage());
  }

  @ParameterizedTest
  @ValueSource(ints = {Integer.MAX_VALUE, 1 << 30, DecimatingInputStream.MAX_BUFFER_SAMPLES + 1})
  void buffersThatJavaArraysCannotHoldAreRefused(int samples) {
    IllegalArgumentException e =
        assertThrows(
            IllegalArgumentException.class,
            () -> new DecimatingInputStream(new ByteArrayInputStream(new byte[0]), 16000, 8000,
                samples));
    assertEquals("idealBufferSize must be at most 1073741804, got " + samples, e.getMessage());
  }

  @Test
  void aConstructionThatFailsLeavesNoNativeMemoryBehind() throws Exception {
    // In a JVM whose heap cannot hold the Java buffers of 32 Mi samples: ten
    // failed constructions, each after its native decimator (64 MiB) exists.
    ChildJvm.Result r =
        ChildJvm.run(
            List.of("-Xmx48m", "-Xcheck:jni", "-Djava.library.path="
                + System.getProperty("java.library.path")),
            "failed-construction", String.valueOf(32 << 20), "10");
    assertEquals(0, r.exitCode, r.output);
  }

  @ParameterizedTest
  @CsvSource({
    "16000, 8000, 15", "32000, 16000, 15", "24000, 16000, 0", "44100, 16000, 6",
    "48000, 16000, 0", "16000, 8001, 7", "44100, 22050, 7", "22050, 16000, 7"
  })
  void extraSamplesFollowTheMode(int in, int out, long extra) {
    long h = DecimatingInputStream.nativeNew(in, out, 64);
    try {
      assertEquals(extra, stream.nativeGetExtraSamplesNeededInInput(h));
    } finally {
      stream.nativeClose(h);
    }
  }

  @Test
  void handleZeroIsClosed() {
    IllegalStateException a =
        assertThrows(
            IllegalStateException.class,
            () -> stream.nativeProcess(0, new byte[4], 4, new byte[4], 0, 4));
    assertEquals("DecimatingInputStream has been closed", a.getMessage());
    IllegalStateException b =
        assertThrows(IllegalStateException.class, () -> stream.nativeGetExtraSamplesNeededInInput(0));
    assertEquals("DecimatingInputStream has been closed", b.getMessage());
    assertDoesNotThrow(() -> stream.nativeClose(0));
  }

  private interface Call {
    void run();
  }

  private static void expect(Class<? extends Throwable> type, String message, Call call) {
    Throwable t = assertThrows(type, call::run);
    assertEquals(message, t.getMessage());
  }

  @Test
  void processChecksItsArgumentsInOrder() {
    byte[] in = new byte[10];
    byte[] out = new byte[10];
    expect(IllegalArgumentException.class, "input buffer can not be null",
        () -> stream.nativeProcess(handle, null, 3, null, 1, 1));
    expect(IllegalArgumentException.class, "inputLength is not a multiple of 2",
        () -> stream.nativeProcess(handle, in, 3, null, 1, 1));
    expect(IllegalArgumentException.class, "inputLength must not be negative",
        () -> stream.nativeProcess(handle, in, -2, out, 0, 2));
    expect(ArrayIndexOutOfBoundsException.class,
        "inputLength is greater than the length of the input",
        () -> stream.nativeProcess(handle, in, 12, null, 1, 1));
    expect(IllegalArgumentException.class, "output buffer can not be null",
        () -> stream.nativeProcess(handle, in, 10, null, 1, 1));
    expect(IllegalArgumentException.class, "outputOffset is not a multiple of 2",
        () -> stream.nativeProcess(handle, in, 10, out, 1, 1));
    expect(IllegalArgumentException.class, "outputOffset must not be negative",
        () -> stream.nativeProcess(handle, in, 10, out, -2, 4));
    expect(IllegalArgumentException.class, "outputLength is not a multiple of 2",
        () -> stream.nativeProcess(handle, in, 10, out, 0, 1));
    expect(IllegalArgumentException.class, "outputLength must not be negative",
        () -> stream.nativeProcess(handle, in, 10, out, 4, -2));
    expect(ArrayIndexOutOfBoundsException.class,
        "outputLength + outputOffset is greater than the length of the output",
        () -> stream.nativeProcess(handle, in, 10, out, 2, 10));
    expect(ArrayIndexOutOfBoundsException.class,
        "outputLength + outputOffset is greater than the length of the output",
        () -> stream.nativeProcess(handle, in, 10, out, Integer.MAX_VALUE - 1, 4));
    // Exactly up to the end of both arrays is fine.
    assertDoesNotThrow(() -> stream.nativeProcess(handle, in, 10, out, 2, 8));
  }

  private static byte[] pcm(short[] samples) {
    byte[] b = new byte[samples.length * 2];
    for (int i = 0; i < samples.length; i++) {
      b[2 * i] = (byte) samples[i];
      b[2 * i + 1] = (byte) (samples[i] >> 8);
    }
    return b;
  }

  private static short[] samples(byte[] b, int n) {
    short[] s = new short[n / 2];
    for (int i = 0; i < s.length; i++) {
      s[i] = (short) ((b[2 * i] & 0xff) | (b[2 * i + 1] << 8));
    }
    return s;
  }

  @Test
  void halfBandLeavesTheSamplesItStillNeedsInTheInput() {
    short[] x = new short[100];
    for (int i = 0; i < x.length; i++) {
      x[i] = (short) (i * 300 - 15000);
    }
    byte[] in = pcm(x);
    byte[] out = new byte[400];
    long produced = stream.nativeProcess(handle, in, in.length, out, 0, out.length);
    assertEquals(86, produced); // 43 samples
    assertEquals(28, stream.inputBufferWritePos); // 14 samples left
    // They are the last 14 input samples, moved to the front.
    short[] left = samples(in, 28);
    for (int i = 0; i < 14; i++) {
      assertEquals(x[86 + i], left[i]);
    }
  }

  @Test
  void halfBandSaturatesSymmetrically() {
    short[] x = new short[15];
    java.util.Arrays.fill(x, Short.MIN_VALUE);
    byte[] out = new byte[2];
    assertEquals(2, stream.nativeProcess(handle, pcm(x), 30, out, 0, 2));
    assertEquals(-32767, samples(out, 2)[0]);
  }

  /** A source that hands out its bytes in small random (often odd) pieces. */
  private static final class ChoppyStream extends InputStream {
    private final byte[] data;
    private final Random random;
    private int pos;

    ChoppyStream(byte[] data, long seed) {
      this.data = data;
      this.random = new Random(seed);
    }

    @Override
    public int read() {
      return pos < data.length ? data[pos++] & 0xff : -1;
    }

    @Override
    public int read(byte[] b, int off, int len) {
      if (pos >= data.length) {
        return -1;
      }
      int n = Math.min(Math.min(len, 1 + random.nextInt(37)), data.length - pos);
      System.arraycopy(data, pos, b, off, n);
      pos += n;
      return n;
    }
  }

  private static byte[] readAll(InputStream in, Random random) throws IOException {
    ByteArrayOutputStream all = new ByteArrayOutputStream();
    byte[] chunk = new byte[101];
    int n;
    while ((n = in.read(chunk, 0, 1 + random.nextInt(chunk.length))) >= 0) {
      all.write(chunk, 0, n);
    }
    return all.toByteArray();
  }

  private static short[] tone(int rate, double hz, int n, double amplitude) {
    short[] s = new short[n];
    for (int i = 0; i < n; i++) {
      s[i] = (short) Math.round(amplitude * Math.sin(2 * Math.PI * hz * i / rate));
    }
    return s;
  }

  private static double rms(short[] s, int from) {
    double sum = 0;
    for (int i = from; i < s.length; i++) {
      sum += (double) s[i] * s[i];
    }
    return Math.sqrt(sum / (s.length - from));
  }

  @ParameterizedTest
  @CsvSource({"48000, 16000", "44100, 16000", "24000, 16000", "16000, 8000", "22050, 16000"})
  void streamOutputDoesNotDependOnHowTheSourceDeliversIt(int inRate, int outRate)
      throws IOException {
    byte[] input = pcm(tone(inRate, 440, inRate / 2, 12000));
    byte[] reference;
    try (DecimatingInputStream whole =
        new DecimatingInputStream(new ByteArrayInputStream(input), inRate, outRate, 1 << 16)) {
      reference = whole.readAllBytes();
    }
    try (DecimatingInputStream choppy =
        new DecimatingInputStream(new ChoppyStream(input, 7), inRate, outRate, 64)) {
      assertArrayEquals(reference, readAll(choppy, new Random(11)));
    }
    // Within a few samples of the ideal length.
    long ideal = (long) (input.length / 2) * outRate / inRate;
    assertTrue(Math.abs(reference.length / 2 - ideal) < 32, "length " + reference.length / 2);
    // A 440 Hz tone passes at about its level.
    double level = rms(samples(reference, reference.length), 200);
    assertTrue(level > 0.6 * 12000 / Math.sqrt(2), "level " + level);
  }

  @Test
  void toneAboveTheNewNyquistIsAttenuated() throws IOException {
    byte[] input = pcm(tone(48000, 11000, 24000, 12000));
    try (DecimatingInputStream in =
        new DecimatingInputStream(new ByteArrayInputStream(input), 48000, 16000)) {
      byte[] out = in.readAllBytes();
      assertTrue(rms(samples(out, out.length), 100) < 0.1 * 12000 / Math.sqrt(2));
    }
  }

  @Test
  void closedStreamRefusesReadsAndClosesTwiceQuietly() throws IOException {
    DecimatingInputStream in =
        new DecimatingInputStream(new ByteArrayInputStream(new byte[100]), 48000, 16000);
    in.close();
    assertThrows(IOException.class, () -> in.read(new byte[4]));
    assertDoesNotThrow(in::close);
  }
}
