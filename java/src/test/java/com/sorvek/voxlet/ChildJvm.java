package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs {@link NativeProbe} in a JVM of its own, for what a test cannot do in the test JVM: a
 * small heap, or no native library at all.
 */
final class ChildJvm {
  private ChildJvm() {}

  /** The child's exit code and everything it printed. */
  static final class Result {
    final int exitCode;
    final String output;

    Result(int exitCode, String output) {
      this.exitCode = exitCode;
      this.output = output;
    }
  }

  private static String classFolder(Class<?> c) {
    try {
      return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    } catch (URISyntaxException e) {
      throw new IllegalStateException(e);
    }
  }

  /** Runs the probe with {@code jvmOptions} and the probe's {@code arguments}. */
  static Result run(List<String> jvmOptions, String... arguments)
      throws IOException, InterruptedException {
    List<String> command = new ArrayList<>();
    command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    command.addAll(jvmOptions);
    command.add("-cp");
    command.add(
        classFolder(DecimatingInputStream.class) + File.pathSeparator
            + classFolder(NativeProbe.class));
    command.add(NativeProbe.class.getName());
    command.addAll(List.of(arguments));
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    p.getOutputStream().close();
    byte[] out = p.getInputStream().readAllBytes();
    assertTrue(p.waitFor(120, TimeUnit.SECONDS), "the child JVM did not end");
    return new Result(p.exitValue(), new String(out, StandardCharsets.UTF_8));
  }
}
