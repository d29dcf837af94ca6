package com.sorvek.voxlet;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.Base64;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/** The endpointer fixtures of testdata/endpointer and audio made up on the spot. */
final class EndpointerTestData {
  static final int RATE = 16000;
  /** Length of the demo model's id text before its checksum. */
  static final String MODEL_ID_PREFIX = "voxlet-demo-endpointer/1";

  private EndpointerTestData() {}

  static Path dir() {
    return Path.of(System.getProperty("voxlet.testdata", "testdata"), "endpointer");
  }

  static byte[] model() {
    try {
      return Files.readAllBytes(dir().resolve("endpointer_model.bin"));
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** speech.wav as 16-bit little-endian PCM. */
  static byte[] speech() {
    try (AudioInputStream in = AudioSystem.getAudioInputStream(dir().resolve("speech.wav").toFile())) {
      return in.readAllBytes();
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    } catch (UnsupportedAudioFileException e) {
      throw new IllegalStateException(e);
    }
  }

  /** Silence with sine bursts: {startMs, endMs, hz, amplitude} each. */
  static byte[] bursts(int totalMs, int[]... bursts) {
    int n = totalMs * RATE / 1000;
    byte[] pcm = new byte[2 * n];
    for (int[] b : bursts) {
      for (int i = b[0] * RATE / 1000; i < b[1] * RATE / 1000; i++) {
        short s = (short) Math.round(b[3] * Math.sin(2 * Math.PI * b[2] * i / RATE));
        pcm[2 * i] = (byte) s;
        pcm[2 * i + 1] = (byte) (s >> 8);
      }
    }
    return pcm;
  }

  /**
   * The model without fields 254 and 255 (its model id): they are the file's last bytes, the
   * length field, the id field's byte, zero alignment and the id. With idLength &gt; 0 the id is
   * kept but cut to its first idLength bytes (no checksum: ids of 1 to 22 bytes are not checked).
   */
  static byte[] modelWithId(int idLength, byte[] idBytes) {
    byte[] m = model();
    int idSize = MODEL_ID_PREFIX.length() + 23;
    int idStart = m.length - idSize;
    for (int i = idStart - 1; i >= 3; i--) {
      if (m[i] == (byte) 255 && m[i - 3] == (byte) 254 && m[i - 2] == (byte) idSize && m[i - 1] == 0) {
        if (idLength == 0) {
          byte[] out = Arrays.copyOf(m, i - 3);
          out[0] = (byte) (m[0] - 2);
          return out;
        }
        byte[] out = Arrays.copyOf(m, idStart + idLength);
        out[i - 2] = (byte) idLength;
        if (idBytes != null) {
          System.arraycopy(idBytes, 0, out, idStart, idLength);
        }
        return out;
      }
      if (m[i] != 0 && i < idStart) {
        break;
      }
    }
    throw new IllegalStateException("model id field not found");
  }

  /** Rewrites the last 23 bytes as the file's checksum (MD5, unpadded base64url, zero byte). */
  static byte[] seal(byte[] file) {
    try {
      MessageDigest md5 = MessageDigest.getInstance("MD5");
      md5.update(file, 0, file.length - 23);
      byte[] text = Base64.getUrlEncoder().withoutPadding().encode(md5.digest());
      System.arraycopy(text, 0, file, file.length - 23, 22);
      file[file.length - 1] = 0;
      return file;
    } catch (NoSuchAlgorithmException e) {
      throw new IllegalStateException(e);
    }
  }

  /**
   * The model with its state machine's four windows replaced (onset, speech-on, offset windows
   * and the maintain count), resealed.
   */
  static byte[] modelWithWindows(int onset, int speechOn, int offset, int onMaintain) {
    byte[] m = model();
    // The machine configuration as written: count 8, then ids 1..8 with int32 values, the
    // margin 7 and the onset window 5 first.
    byte[] head = {8, 1, 7, 0, 0, 0, 2, 5, 0, 0, 0};
    for (int i = 0; i + head.length <= m.length; i++) {
      if (Arrays.equals(m, i, i + head.length, head, 0, head.length)) {
        putInt(m, i + 7, onset);
        putInt(m, i + 12, speechOn);
        putInt(m, i + 17, offset);
        putInt(m, i + 32, onMaintain);
        return seal(m);
      }
    }
    throw new IllegalStateException("machine configuration not found");
  }

  private static void putInt(byte[] b, int at, int v) {
    for (int k = 0; k < 4; k++) {
      b[at + k] = (byte) (v >> (8 * k));
    }
  }
}
