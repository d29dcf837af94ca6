package com.sorvek.voxlet.demo;

import com.sorvek.voxlet.DecimatingInputStream;
import com.sorvek.voxlet.EchoCancellingInputStream;
import com.sorvek.voxlet.SorvekEndpointer;
import com.sorvek.voxlet.SorvekEndpointerData;
import com.sorvek.voxlet.SorvekHotwordData;
import com.sorvek.voxlet.SorvekHotwordRecognizer;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The voxlet showcase: a device's microphone at 48 kHz hears requests spoken over a TV, and
 * the four services of libvoxlet_jni, chained as an app chains them, make sense of it.
 *
 * <pre>
 *   microphone 48 kHz --DecimatingInputStream--> 16 kHz --+
 *                                                          EchoCancellingInputStream --> 16 kHz
 *   TV audio 48 kHz ----DecimatingInputStream--> 16 kHz --+        |
 *                                                   SorvekEndpointer, SorvekHotwordRecognizer
 * </pre>
 *
 * <p>Everything runs in one pass over the streams, read in the echo canceller's block size, the
 * way audio arrives on a device. The endpointer and the hotword recognizer also listen to the
 * microphone without echo cancellation, for comparison. Prints a report and writes a picture.
 *
 * <pre>
 * java -Djava.library.path=build/default/voxlet/api \
 *     -cp build/default/java/classes:build/default/java/demo-classes \
 *     com.sorvek.voxlet.demo.Showcase --audio build/demo \
 *     --echo-config testdata/echo_canceller/default_config.bin \
 *     --endpointer ENDPOINTER_MODEL --hotword HOTWORD_MODEL [--png OUT.png]
 * </pre>
 *
 * <p>The audio folder holds {@code mic_48k.wav} (the microphone), {@code reference_48k.wav} (what
 * the TV plays) and, for measuring only, {@code echo_48k.wav} (the TV as the microphone hears
 * it, alone) and {@code utterances.tsv} (start and end in seconds and text of what was said, one
 * per line). The 16 kHz microphone and the echo-cancelled audio are written beside them
 * ({@code java_mic_16k.wav}, {@code java_cleaned_16k.wav}).
 */
public final class Showcase {
  private static final int RATE = 16000;

  /** A speech segment in ms; {@code open} when speech continued to the end of the audio. */
  record Segment(long startMs, long endMs, boolean open) {}

  /** Something said, in seconds, as the audio was made. */
  record Utterance(double start, double end, String text) {}

  private Showcase() {}

  public static void main(String[] args) throws IOException {
    Map<String, String> o = options(args);
    Path dir = Path.of(need(o, "audio"));
    byte[] echoConfig = Files.readAllBytes(Path.of(need(o, "echo-config")));
    Path endpointerModel = Path.of(need(o, "endpointer"));
    Path hotwordModel = Path.of(need(o, "hotword"));
    Path png = Path.of(o.getOrDefault("png", dir.resolve("showcase.png").toString()));

    Pcm.Audio mic48 = Pcm.read(dir.resolve("mic_48k.wav"));
    Pcm.Audio ref48 = Pcm.read(dir.resolve("reference_48k.wav"));
    Path echoPath = dir.resolve("echo_48k.wav");
    Pcm.Audio echo48 = Files.exists(echoPath) ? Pcm.read(echoPath) : null;
    List<Utterance> said = utterances(dir.resolve("utterances.tsv"));

    System.out.printf(Locale.ROOT, "== Java: package com.sorvek.voxlet in a JVM (Java %s, %s)%n",
        System.getProperty("java.version"), System.getProperty("java.vm.name"));
    System.out.printf(Locale.ROOT, "microphone  %s: %.2f s at %d Hz (requests spoken over a TV)%n",
        "mic_48k.wav", mic48.seconds(), mic48.rate);
    System.out.printf(Locale.ROOT, "reference   %s: %.2f s at %d Hz (what the TV plays)%n",
        "reference_48k.wav", ref48.seconds(), ref48.rate);

    try (SorvekEndpointerData epModel = SorvekEndpointerData.fromFile(endpointerModel, RATE);
        SorvekHotwordData hwModel = SorvekHotwordData.fromFile(hotwordModel, RATE);
        SorvekEndpointer endpointer = new SorvekEndpointer(epModel);
        SorvekHotwordRecognizer recognizer = new SorvekHotwordRecognizer(hwModel)) {
      // The chain: both 48 kHz streams decimated, then the echo canceller pairs them. The tap
      // keeps a copy of the 16 kHz microphone for the comparison runs and the picture.
      long t0 = System.nanoTime();
      Pcm.Tap mic16 = new Pcm.Tap(
          new DecimatingInputStream(new ByteArrayInputStream(mic48.bytes), mic48.rate, RATE));
      Pcm.Tap ref16 = new Pcm.Tap(
          new DecimatingInputStream(new ByteArrayInputStream(ref48.bytes), ref48.rate, RATE));
      ByteArrayOutputStream cleaned = new ByteArrayOutputStream();
      List<SorvekEndpointer.Event> events = new ArrayList<>();
      List<SorvekHotwordRecognizer.Detection> detections = new ArrayList<>();
      long latchedAtSample = -1;
      int alignment;
      boolean latched;
      int window;
      try (EchoCancellingInputStream aec =
          new EchoCancellingInputStream(mic16, ref16, RATE, echoConfig)) {
        byte[] block = new byte[aec.getIdealReadSize()];
        // The eraser's window in samples: two hops of getIdealReadSize() / 2 samples each.
        window = aec.getIdealReadSize();
        int n;
        while ((n = aec.read(block)) > 0) {
          cleaned.write(block, 0, n);
          events.addAll(endpointer.process(block, 0, n));
          detections.addAll(recognizer.detect(block, 0, n));
        }
        alignment = aec.getAlignmentIndex();
        latched = aec.isLatched();
      }
      double chainSeconds = (System.nanoTime() - t0) / 1e9;
      byte[] clean = cleaned.toByteArray();
      byte[] mic = mic16.bytes();
      if (latched) {
        latchedAtSample = latchSample(mic, ref16.bytes(), echoConfig);
      }
      List<Segment> segments = segments(events, endpointer.getProcessedMillis());

      // The same models on the microphone as heard (two more users of the shared models).
      List<Segment> rawSegments;
      List<SorvekHotwordRecognizer.Detection> rawDetections;
      try (SorvekEndpointer e = new SorvekEndpointer(epModel);
          SorvekHotwordRecognizer r = new SorvekHotwordRecognizer(hwModel)) {
        rawSegments = segments(e.process(mic), e.getProcessedMillis());
        rawDetections = r.detect(mic);
      }

      Pcm.write(dir.resolve("java_mic_16k.wav"), mic, RATE);
      Pcm.write(dir.resolve("java_cleaned_16k.wav"), clean, RATE);

      System.out.printf(Locale.ROOT,
          "DecimatingInputStream      %d -> %d Hz: microphone %d -> %d samples, and the TV's audio%n",
          mic48.rate, RATE, mic48.samples(), mic.length / 2);
      if (latched) {
        System.out.printf(Locale.ROOT,
            "EchoCancellingInputStream  latched after %.3f s of microphone audio: echo delay %.1f ms (microphone sample n"
                + " echoes reference sample n %+d)%n",
            latchedAtSample / (double) RATE, -alignment * 1000.0 / RATE, alignment);
        String erle = erle(mic, clean, echo48, latchedAtSample, window, said);
        if (!erle.isEmpty()) {
          System.out.println("                           " + erle);
        }
      } else {
        System.out.println("EchoCancellingInputStream  did not latch: the microphone passed unchanged");
      }

      System.out.printf(Locale.ROOT, "SorvekEndpointer           model %s, %d ms steps%n",
          epModel.getModelId(), epModel.getStepMillis());
      System.out.printf(Locale.ROOT, "  microphone as heard:       %s%n", summary(rawSegments));
      System.out.printf(Locale.ROOT, "  after echo cancellation:   %s%n", count(segments.size(), "segment"));
      for (Segment s : segments) {
        System.out.printf(Locale.ROOT, "      %6.2f - %6.2f s%s%s%n", s.startMs() / 1000.0,
            s.endMs() / 1000.0, s.open() ? " (still speech at the end)" : "", saidDuring(said, s));
      }

      System.out.printf(Locale.ROOT, "SorvekHotwordRecognizer    model %s, %d ms steps%n",
          hwModel.getModelId(), hwModel.getStepMillis());
      System.out.printf(Locale.ROOT, "  microphone as heard:       %s%n",
          count(rawDetections.size(), "detection"));
      for (SorvekHotwordRecognizer.Detection d : rawDetections) {
        System.out.println("      " + detection(d, said));
      }
      System.out.printf(Locale.ROOT, "  after echo cancellation:   %s%n",
          count(detections.size(), "detection"));
      for (SorvekHotwordRecognizer.Detection d : detections) {
        System.out.println("      " + detection(d, said));
      }
      double seconds = mic.length / 2.0 / RATE;
      System.out.printf(Locale.ROOT,
          "%.1f s of audio through decimation, echo cancellation, endpointing and hotword detection"
              + " in %.2f s (%.0fx real time)%n",
          seconds, chainSeconds, seconds / chainSeconds);

      List<Picture.Span> saidSpans = new ArrayList<>();
      for (Utterance u : said) {
        saidSpans.add(new Picture.Span(u.start(), u.end(), "\u201c" + u.text() + "\u201d"));
      }
      List<Picture.Span> hot = new ArrayList<>();
      for (SorvekHotwordRecognizer.Detection d : detections) {
        hot.add(new Picture.Span(d.getStartMillis() / 1000.0, d.getEndMillis() / 1000.0,
            String.format(Locale.ROOT, "\u201c%s\u201d %.2f", d.getPhrase(), d.getScore())));
      }
      new Picture(seconds)
          .title("voxlet showcase: 48 kHz microphone \u2192 decimation \u2192 echo cancellation"
              + " \u2192 endpointer and hotword detector (Java, libvoxlet_jni)")
          .signals(Pcm.floats(mic), Pcm.floats(clean), RATE)
          .latch(latched ? latchedAtSample / (double) RATE : -1)
          .rawSegments(spans(rawSegments))
          .segments(spans(segments))
          .hotwords(hot)
          .said(saidSpans)
          .note("endpointer model " + epModel.getModelId() + ", hotword model "
              + hwModel.getModelId() + (latched
                  ? String.format(
                      Locale.ROOT, "; echo delay found %.1f ms", -alignment * 1000.0 / RATE)
                  : ""))
          .write(png);
      System.out.println("picture: " + png);
    }
  }

  // When the echo canceller latched: after how many microphone samples the aligner had taken (what
  // `voxlet echo-cancel` reports). The aligner's estimates do not depend on how the audio arrives,
  // so a second stream finds the same latch; given the reference first and the microphone one
  // sample per read, it takes each sample at once, and the count when it latches is exact.
  private static long latchSample(byte[] mic, byte[] ref, byte[] config) throws IOException {
    Pcm.Tap one = new Pcm.Tap(new ByteArrayInputStream(mic));
    try (EchoCancellingInputStream aec = new EchoCancellingInputStream(one, RATE, config)) {
      aec.writeReference(ref, 0, ref.length);
      one.gate(aec::isLatched);
      byte[] block = new byte[aec.getIdealReadSize()];
      while (one.openedAt() < 0 && aec.read(block) > 0) {
        // until the gate opens
      }
    }
    return one.openedAt() / 2;
  }

  // ERLE as the echo canceller's tool measures it (the echo's energy over that of what is left
  // of it, from 1.3 s after the latch, when the buffered audio has been paired, up to the eraser's
  // last window, which the end of the stream hands out as a fade into the unprocessed microphone),
  // and the plain ratio of microphone to output energy where only the echo plays.
  private static String erle(byte[] mic, byte[] out, Pcm.Audio echo48, long latchedAt,
      int window, List<Utterance> said) throws IOException {
    if (echo48 == null) {
      return "";
    }
    byte[] echo;
    try (DecimatingInputStream in =
        new DecimatingInputStream(new ByteArrayInputStream(echo48.bytes), echo48.rate, RATE)) {
      echo = Pcm.readAll(in, 4096);
    }
    int from = (int) Math.min(Integer.MAX_VALUE, latchedAt + 13 * RATE / 10);
    int n = Math.min(Math.min(mic.length, out.length), echo.length) / 2 - window;
    double eEcho = 0;
    double eLeft = 0;
    double eMic = 0;
    double eOut = 0;
    for (int i = from; i < n; i++) {
      double e = Pcm.sample(echo, i);
      double nearEnd = Pcm.sample(mic, i) - e;
      double left = Pcm.sample(out, i) - nearEnd;
      eEcho += e * e;
      eLeft += left * left;
      double t = i / (double) RATE;
      boolean quiet = true;
      for (Utterance u : said) {
        quiet &= t < u.start() - 0.15 || t > u.end() + 0.15;
      }
      if (quiet) {
        double m = Pcm.sample(mic, i);
        double c = Pcm.sample(out, i);
        eMic += m * m;
        eOut += c * c;
      }
    }
    if (eEcho <= 0) {
      return "";
    }
    String s = String.format(Locale.ROOT, "ERLE %.1f dB after the latch", 10 * Math.log10(eEcho / Math.max(eLeft, 1)));
    if (!said.isEmpty() && eMic > 0) {
      s += String.format(Locale.ROOT, ", %.1f dB where only the TV plays",
          10 * Math.log10(eMic / Math.max(eOut, 1)));
    }
    return s;
  }

  private static List<Segment> segments(List<SorvekEndpointer.Event> events, long endMs) {
    List<Segment> out = new ArrayList<>();
    long start = -1;
    for (SorvekEndpointer.Event e : events) {
      if (e.isSpeechStart()) {
        start = e.getTimeMillis();
      } else if (start >= 0) {
        out.add(new Segment(start, e.getTimeMillis(), false));
        start = -1;
      }
    }
    if (start >= 0) {
      out.add(new Segment(start, endMs, true));
    }
    return out;
  }

  private static List<Picture.Span> spans(List<Segment> segments) {
    List<Picture.Span> out = new ArrayList<>();
    for (Segment s : segments) {
      out.add(new Picture.Span(s.startMs() / 1000.0, s.endMs() / 1000.0, ""));
    }
    return out;
  }

  private static String summary(List<Segment> segments) {
    StringBuilder b = new StringBuilder(count(segments.size(), "segment"));
    for (int i = 0; i < segments.size() && i < 4; i++) {
      Segment s = segments.get(i);
      b.append(i == 0 ? ": " : ", ").append(String.format(Locale.ROOT, "%.2f - %.2f s",
          s.startMs() / 1000.0, s.endMs() / 1000.0));
    }
    if (segments.size() > 4) {
      b.append(", ...");
    }
    return b.toString();
  }

  private static String count(int n, String what) {
    return n + " " + what + (n == 1 ? "" : "s");
  }

  private static String detection(SorvekHotwordRecognizer.Detection d, List<Utterance> said) {
    String s = String.format(Locale.ROOT, "\"%s\" score %.3f%s, %.2f - %.2f s", d.getPhrase(),
        d.getScore(), d.isLowConfidence() ? " (low confidence)" : "", d.getStartMillis() / 1000.0,
        d.getEndMillis() / 1000.0);
    double mid = (d.getStartMillis() + d.getEndMillis()) / 2000.0;
    for (Utterance u : said) {
      if (mid >= u.start() - 0.3 && mid <= u.end() + 0.3) {
        return s + "   in \"" + u.text() + "\"";
      }
    }
    return s + (said.isEmpty() ? "" : "   (nothing was said then)");
  }

  private static String saidDuring(List<Utterance> said, Segment s) {
    StringBuilder b = new StringBuilder();
    for (Utterance u : said) {
      if (u.end() * 1000 > s.startMs() && u.start() * 1000 < s.endMs()) {
        b.append(b.length() == 0 ? "   said " : "; ")
            .append(String.format(Locale.ROOT, "%.2f - %.2f s \"%s\"", u.start(), u.end(), u.text()));
      }
    }
    if (b.length() == 0 && !said.isEmpty()) {
      b.append("   (nothing was said: what is left of the echo)");
    }
    return b.toString();
  }

  private static List<Utterance> utterances(Path tsv) throws IOException {
    List<Utterance> out = new ArrayList<>();
    if (!Files.exists(tsv)) {
      return out;
    }
    for (String line : Files.readAllLines(tsv, StandardCharsets.UTF_8)) {
      String[] f = line.split("\t", 3);
      if (f.length == 3) {
        out.add(new Utterance(Double.parseDouble(f[0]), Double.parseDouble(f[1]), f[2]));
      }
    }
    return out;
  }

  private static Map<String, String> options(String[] args) {
    Map<String, String> o = new HashMap<>();
    for (int i = 0; i < args.length; i++) {
      if (!args[i].startsWith("--") || i + 1 >= args.length) {
        usage("unexpected argument " + args[i]);
      }
      o.put(args[i].substring(2), args[++i]);
    }
    return o;
  }

  private static String need(Map<String, String> o, String key) {
    String v = o.get(key);
    if (v == null) {
      usage("missing --" + key);
    }
    return v;
  }

  private static void usage(String why) {
    System.err.println("Showcase: " + why);
    System.err.println("usage: Showcase --audio DIR --echo-config FILE --endpointer MODEL"
        + " --hotword MODEL [--png FILE]");
    System.exit(2);
  }
}
