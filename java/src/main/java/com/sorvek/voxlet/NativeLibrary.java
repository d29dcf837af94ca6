package com.sorvek.voxlet;

/**
 * Loads {@code libvoxlet_jni} once for every class of the package.
 *
 * <p>The library is found on {@code java.library.path} (on Android, in the
 * application's native library folder).
 */
final class NativeLibrary {
  private static boolean loaded;

  private NativeLibrary() {}

  static synchronized void load() {
    if (!loaded) {
      System.loadLibrary("voxlet_jni");
      loaded = true;
    }
  }
}
