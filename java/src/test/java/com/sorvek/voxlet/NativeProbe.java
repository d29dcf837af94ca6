package com.sorvek.voxlet;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/** What {@link ChildJvm} runs; prints its finding and exits 0 when it holds. */
final class NativeProbe {
  private NativeProbe() {}

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "missing-library":
        missingLibrary();
        break;
      case "failed-construction":
        failedConstruction(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
  }

  // Prints the error of the first use of a class with native methods.
  private static void missingLibrary() {
    try {
      new DecimatingInputStream(new ByteArrayInputStream(new byte[0]), 16000, 8000).close();
      System.out.println("the library was loaded");
      System.exit(1);
    } catch (UnsatisfiedLinkError e) {
      System.out.println(e.getMessage());
    } catch (Exception e) {
      e.printStackTrace(System.out);
      System.exit(1);
    }
  }

  private static long residentBytes() throws Exception {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"), StandardCharsets.UTF_8)) {
      if (line.startsWith("VmRSS:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
      }
    }
    throw new IllegalStateException("no VmRSS");
  }

  // Constructions whose Java buffers do not fit the (small) heap, after the
  // native decimator with its touched staging buffer of 2 * samples bytes
  // (16000 -> 8001 Hz) exists: none may leave native memory behind.
  private static void failedConstruction(int samples, int times) throws Exception {
    long before = residentBytes();
    for (int i = 0; i < times; i++) {
      try {
        new DecimatingInputStream(new ByteArrayInputStream(new byte[0]), 16000, 8001, samples)
            .close();
        System.out.println("construction " + i + " succeeded: the heap is too large for the probe");
        System.exit(1);
      } catch (OutOfMemoryError expected) {
        // the Java buffers
      }
    }
    long grown = residentBytes() - before;
    System.out.println("resident memory grew by " + grown / (1 << 20) + " MiB");
    System.exit(grown < 2L * samples * times / 4 ? 0 : 1);
  }
}
