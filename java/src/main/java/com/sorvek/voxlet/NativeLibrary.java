package com.sorvek.voxlet;

import java.util.function.Consumer;

/**
 * Loads {@code libvoxlet_jni} once for every class of the package.
 *
 * <p>The library is found on {@code java.library.path} (on Android, in the
 * application's native library folder). When it is not there, the error says
 * which file was looked for, where, and which property to set.
 */
final class NativeLibrary {
  static final String NAME = "voxlet_jni";

  private static boolean loaded;

  private NativeLibrary() {}

  static synchronized void load() {
    if (!loaded) {
      load(System::loadLibrary, System.getProperty("java.library.path"));
      loaded = true;
    }
  }

  /**
   * Loads the library with {@code loader} (given {@link #NAME}); a failure becomes an {@link
   * UnsatisfiedLinkError} that names the file, the folders searched ({@code searchPath}) and how
   * to point the JVM at the library, with the loader's own error as its cause.
   */
  static void load(Consumer<String> loader, String searchPath) {
    try {
      loader.accept(NAME);
    } catch (UnsatisfiedLinkError e) {
      UnsatisfiedLinkError explained =
          new UnsatisfiedLinkError(
              "Cannot load "
                  + System.mapLibraryName(NAME)
                  + " from java.library.path ("
                  + (searchPath == null || searchPath.isEmpty() ? "empty" : searchPath)
                  + "): start the JVM with -Djava.library.path=<folder that holds "
                  + System.mapLibraryName(NAME)
                  + "> (on Android, package it in the app's jniLibs/<abi>/ folder). "
                  + "The JVM said: "
                  + e.getMessage());
      explained.initCause(e);
      throw explained;
    }
  }
}
