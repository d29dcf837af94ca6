package com.sorvek.voxlet;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class NativeLibraryTest {
  @Test
  void aMissingLibraryNamesTheFileTheFoldersAndThePropertyToSet(@TempDir Path empty)
      throws Exception {
    ChildJvm.Result r =
        ChildJvm.run(List.of("-Djava.library.path=" + empty), "missing-library");
    assertEquals(0, r.exitCode, r.output);
    String expected =
        "Cannot load libvoxlet_jni.so from java.library.path (" + empty + "): start the JVM with "
            + "-Djava.library.path=<folder that holds libvoxlet_jni.so> (on Android, package it "
            + "in the app's jniLibs/<abi>/ folder). The JVM said: ";
    assertTrue(r.output.startsWith(expected), r.output);
  }
}
