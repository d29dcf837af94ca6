package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import java.util.concurrent.locks.LockSupport;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The two native streams under misuse from several threads and after close: nothing may crash
 * the JVM, corrupt the output or hand out bytes once closed.
 */
class StreamMisuseTest {
  /** The streams, each over a microphone (and, for echo cancelling, a reference) source. */
  enum Kind {
    DECIMATING {
      @Override
      InputStream open(InputStream microphone, InputStream reference) {
        return new DecimatingInputStream(microphone, 48000, 16000, 512);
      }
    },
    ECHO_CANCELLING {
      @Override
      InputStream open(InputStream microphone, InputStream reference) {
        // 8 kHz keeps the aligner's transforms small.
        return new EchoCancellingInputStream(microphone, reference, 8000, new byte[0]);
      }
    };

    abstract InputStream open(InputStream microphone, InputStream reference);

    String closedMessage() {
      return this == DECIMATING
          ? "DecimatingInputStream has been closed"
          : "EchoCancellingInputStream has been closed";
    }
  }

  /** Endless noise PCM, handed out in pieces of varying (also odd) sizes. */
  private static final class Noise extends InputStream {
    private final Random random;

    Noise(long seed) {
      random = new Random(seed);
    }

    @Override
    public int read() {
      return random.nextInt(256);
    }

    @Override
    public int read(byte[] b, int off, int len) {
      int n = Math.min(len, 1 + random.nextInt(1500));
      for (int i = 0; i < n; i++) {
        b[off + i] = (byte) random.nextInt(256);
      }
      return n;
    }
  }

  private static byte[] noise(int bytes, long seed) {
    byte[] b = new byte[bytes];
    new Random(seed).nextBytes(b);
    return b;
  }

  @ParameterizedTest
  @EnumSource(Kind.class)
  void closingWhileAnotherThreadReadsEndsTheReadCleanly(Kind kind) throws Exception {
    Random random = new Random(5);
    for (int round = 0; round < 150; round++) {
      InputStream s = kind.open(new Noise(round), new Noise(round + 1000));
      CountDownLatch reading = new CountDownLatch(1);
      AtomicReference<Throwable> failure = new AtomicReference<>();
      Thread reader =
          new Thread(
              () -> {
                byte[] b = new byte[777];
                try {
                  for (;;) {
                    int n = s.read(b, 0, 1 + random.nextInt(b.length));
                    reading.countDown();
                    if (n < 0) {
                      throw new AssertionError("an endless stream ended");
                    }
                  }
                } catch (IOException e) {
                  if (!kind.closedMessage().equals(e.getMessage())) {
                    failure.set(e);
                  }
                } catch (Throwable t) {
                  failure.set(t);
                }
              });
      reader.start();
      reading.await();
      LockSupport.parkNanos(random.nextInt(3_000_000));
      s.close();
      reader.join(30_000);
      assertFalse(reader.isAlive(), "the reader still runs after close");
      assertNull(failure.get(), () -> "round " + failure.get());
    }
  }

  /** A source whose read blocks until released, and whose close does not release it. */
  private static final class StuckSource extends InputStream {
    final CountDownLatch entered = new CountDownLatch(1);
    final CountDownLatch release = new CountDownLatch(1);

    @Override
    public int read() throws IOException {
      byte[] one = new byte[1];
      return read(one, 0, 1) < 0 ? -1 : one[0] & 0xff;
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
      entered.countDown();
      try {
        release.await();
      } catch (InterruptedException e) {
        throw new IOException(e);
      }
      Arrays.fill(b, off, off + len, (byte) 1);
      return len;
    }
  }

  @ParameterizedTest
  @EnumSource(Kind.class)
  void closeDoesNotWaitForAReadBlockedInTheSource(Kind kind) throws Exception {
    StuckSource microphone = new StuckSource();
    InputStream s = kind.open(microphone, new Noise(3));
    AtomicReference<Throwable> outcome = new AtomicReference<>();
    Thread reader =
        new Thread(
            () -> {
              try {
                s.read(new byte[64]);
              } catch (Throwable t) {
                outcome.set(t);
              }
            });
    reader.start();
    microphone.entered.await();
    assertTimeoutPreemptively(Duration.ofSeconds(30), s::close);
    // The source now delivers, but the stream is closed: the read throws.
    microphone.release.countDown();
    reader.join(30_000);
    assertFalse(reader.isAlive());
    assertTrue(outcome.get() instanceof IOException, () -> "outcome " + outcome.get());
    assertEquals(kind.closedMessage(), outcome.get().getMessage());
  }

  @ParameterizedTest
  @EnumSource(Kind.class)
  void concurrentReadsShareTheOutputWithoutLosingOrDuplicatingBytes(Kind kind)
      throws Exception {
    int rate = kind == Kind.DECIMATING ? 48000 : 8000;
    byte[] microphone = noise(2 * rate * 3, 1);
    byte[] reference = noise(2 * rate * 3, 2);
    byte[] expected;
    try (InputStream one =
        kind.open(new ByteArrayInputStream(microphone), new ByteArrayInputStream(reference))) {
      expected = one.readAllBytes();
    }
    assertTrue(expected.length > 10_000);
    try (InputStream shared =
        kind.open(new ByteArrayInputStream(microphone), new ByteArrayInputStream(reference))) {
      List<Thread> readers = new ArrayList<>();
      List<ByteArrayOutputStream> received = new ArrayList<>();
      AtomicReference<Throwable> failure = new AtomicReference<>();
      for (int t = 0; t < 4; t++) {
        ByteArrayOutputStream mine = new ByteArrayOutputStream();
        received.add(mine);
        Random random = new Random(t);
        readers.add(
            new Thread(
                () -> {
                  byte[] b = new byte[997];
                  try {
                    int n;
                    while ((n = shared.read(b, 0, 1 + random.nextInt(b.length))) >= 0) {
                      mine.write(b, 0, n);
                    }
                  } catch (Throwable e) {
                    failure.set(e);
                  }
                }));
      }
      readers.forEach(Thread::start);
      for (Thread r : readers) {
        r.join(60_000);
        assertFalse(r.isAlive());
      }
      assertNull(failure.get());
      // Each read takes whole bytes in stream order: together the readers
      // received exactly the single reader's bytes.
      ByteArrayOutputStream all = new ByteArrayOutputStream();
      for (ByteArrayOutputStream r : received) {
        all.writeBytes(r.toByteArray());
      }
      byte[] got = all.toByteArray();
      assertEquals(expected.length, got.length);
      byte[] sortedExpected = expected.clone();
      Arrays.sort(sortedExpected);
      Arrays.sort(got);
      assertArrayEquals(sortedExpected, got);
    }
  }

  @ParameterizedTest
  @EnumSource(Kind.class)
  void everyUseAfterCloseThrowsEvenWithBytesLeft(Kind kind) throws IOException {
    int rate = kind == Kind.DECIMATING ? 48000 : 8000;
    InputStream s =
        kind.open(
            new ByteArrayInputStream(noise(2 * rate, 1)),
            new ByteArrayInputStream(noise(2 * rate, 2)));
    assertTrue(s.read() >= 0);
    assertTrue(s.available() > 0, "decimated bytes wait in the stream");
    s.close();
    List<Executable> uses =
        List.of(
            s::read,
            () -> s.read(new byte[16]),
            () -> s.read(new byte[16], 2, 0),
            s::available,
            () -> s.skip(8),
            s::readAllBytes,
            () -> s.transferTo(new ByteArrayOutputStream()));
    for (Executable use : uses) {
      IOException e = assertThrows(IOException.class, use);
      assertEquals(kind.closedMessage(), e.getMessage());
    }
    s.close(); // closing twice is harmless
  }
}
