package com.sorvek.voxlet.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.Shape;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * The showcase's picture: the microphone signal as heard, the same after echo cancellation with
 * the endpointer's speech segments and the hotword detections marked, and what was said, on one
 * time axis. Drawn with Java2D into a PNG.
 */
final class Picture {
  /** A marked span of time, in seconds, with an optional label. */
  record Span(double start, double end, String label) {}

  private static final int WIDTH = 1600;
  private static final int LEFT = 70;
  private static final int RIGHT = 30;
  private static final int PANEL = 210;
  private static final Color WAVE_RAW = new Color(0x8c, 0x96, 0xa8);
  private static final Color WAVE_CLEAN = new Color(0x1f, 0x3b, 0x73);
  private static final Color SPEECH = new Color(0x4c, 0xaf, 0x50, 70);
  private static final Color SPEECH_EDGE = new Color(0x2e, 0x7d, 0x32);
  private static final Color HOTWORD = new Color(0xff, 0x8f, 0x00, 120);
  private static final Color HOTWORD_EDGE = new Color(0xe6, 0x51, 0x00);
  private static final Color SAID = new Color(0xec, 0xef, 0xf4);

  private final double seconds;
  private final List<String> notes = new ArrayList<>();
  private float[] raw = new float[0];
  private float[] clean = new float[0];
  private int rate = 16000;
  private double latchSeconds = -1;
  private List<Span> rawSegments = List.of();
  private List<Span> segments = List.of();
  private List<Span> hotwords = List.of();
  private List<Span> said = List.of();
  private String title = "";

  Picture(double seconds) {
    this.seconds = seconds;
  }

  Picture title(String t) {
    title = t;
    return this;
  }

  Picture note(String n) {
    notes.add(n);
    return this;
  }

  Picture signals(float[] microphone, float[] cleaned, int sampleRate) {
    raw = microphone;
    clean = cleaned;
    rate = sampleRate;
    return this;
  }

  Picture latch(double s) {
    latchSeconds = s;
    return this;
  }

  Picture rawSegments(List<Span> s) {
    rawSegments = s;
    return this;
  }

  Picture segments(List<Span> s) {
    segments = s;
    return this;
  }

  Picture hotwords(List<Span> h) {
    hotwords = h;
    return this;
  }

  Picture said(List<Span> s) {
    said = s;
    return this;
  }

  void write(Path path) throws IOException {
    int top1 = 60;
    int top2 = top1 + PANEL + 40;
    int saidTop = top2 + PANEL + 14;
    int axis = saidTop + 34;
    int height = axis + 40 + 18 * notes.size();
    BufferedImage image = new BufferedImage(WIDTH, height, BufferedImage.TYPE_INT_RGB);
    Graphics2D g = image.createGraphics();
    g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
    g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
    g.setColor(Color.WHITE);
    g.fillRect(0, 0, WIDTH, height);

    float scale = 1e-3f;
    for (float v : raw) {
      scale = Math.max(scale, Math.abs(v));
    }
    // Panel 1: the microphone as heard, the endpointer's segments on it as thin bars.
    panel(g, top1, raw, scale, WAVE_RAW);
    for (Span s : rawSegments) {
      g.setColor(SPEECH_EDGE);
      g.fillRect(x(s.start()), top1 + PANEL - 6, Math.max(1, x(s.end()) - x(s.start())), 6);
    }
    if (latchSeconds >= 0) {
      g.setColor(Color.RED.darker());
      Shape old = g.getClip();
      g.setStroke(new BasicStroke(1.5f, BasicStroke.CAP_BUTT, BasicStroke.JOIN_MITER, 10f,
          new float[] {6f, 4f}, 0f));
      g.drawLine(x(latchSeconds), top1, x(latchSeconds), top1 + PANEL);
      g.setStroke(new BasicStroke(1f));
      g.setClip(old);
      text(g, "echo canceller latched", x(latchSeconds) + 5, top1 + 14, Color.RED.darker(), 12);
    }
    text(g, "microphone at 16 kHz (DecimatingInputStream): the requests and the TV's echo;"
        + " green bar: speech found here", LEFT, top1 - 8, Color.DARK_GRAY, 14);

    // Panel 2: after echo cancellation, with speech segments and hotwords.
    for (Span s : segments) {
      band(g, s, top2, SPEECH, SPEECH_EDGE);
    }
    panel(g, top2, clean, scale, WAVE_CLEAN);
    for (Span h : hotwords) {
      band(g, h, top2, HOTWORD, HOTWORD_EDGE);
      text(g, h.label(), x(h.start()) + 3, top2 + 16, HOTWORD_EDGE, 13);
    }
    text(g, "after EchoCancellingInputStream; green: SorvekEndpointer's speech segments,"
        + " orange: SorvekHotwordRecognizer's detections", LEFT, top2 - 8, Color.DARK_GRAY, 14);

    // What was said.
    for (Span s : said) {
      g.setColor(SAID);
      g.fillRect(x(s.start()), saidTop, Math.max(1, x(s.end()) - x(s.start())), 24);
      Shape old = g.getClip();
      g.clipRect(x(s.start()), saidTop, Math.max(1, x(s.end()) - x(s.start())), 24);
      text(g, s.label(), x(s.start()) + 4, saidTop + 16, Color.BLACK, 12);
      g.setClip(old);
    }
    if (!said.isEmpty()) {
      text(g, "said", 8, saidTop + 16, Color.DARK_GRAY, 12);
    }

    // Time axis.
    g.setColor(Color.GRAY);
    g.drawLine(LEFT, axis, WIDTH - RIGHT, axis);
    for (int t = 0; t <= (int) Math.floor(seconds); t++) {
      g.drawLine(x(t), axis, x(t), axis + 5);
      text(g, t + " s", x(t) - 8, axis + 19, Color.GRAY, 11);
    }
    text(g, title, LEFT, 26, Color.BLACK, 17);
    int y = axis + 40;
    for (String n : notes) {
      text(g, n, LEFT, y, Color.DARK_GRAY, 12);
      y += 18;
    }
    g.dispose();
    if (!ImageIO.write(image, "png", path.toFile())) {
      throw new IOException("no PNG writer in this JVM");
    }
  }

  private int x(double t) {
    return LEFT + (int) Math.round(t / seconds * (WIDTH - LEFT - RIGHT));
  }

  // A waveform as one min-max line per pixel column, on a light frame.
  private void panel(Graphics2D g, int top, float[] x, float scale, Color color) {
    g.setColor(new Color(0xd0, 0xd4, 0xdc));
    g.drawRect(LEFT, top, WIDTH - LEFT - RIGHT, PANEL);
    int mid = top + PANEL / 2;
    g.setColor(color);
    int columns = WIDTH - LEFT - RIGHT;
    double per = seconds * rate / columns;
    for (int c = 0; c < columns; c++) {
      int a = (int) (c * per);
      int b = Math.min(x.length, (int) ((c + 1) * per));
      if (a >= b) {
        continue;
      }
      float lo = 0;
      float hi = 0;
      for (int i = a; i < b; i++) {
        lo = Math.min(lo, x[i]);
        hi = Math.max(hi, x[i]);
      }
      int y0 = mid - Math.round(hi / scale * (PANEL / 2 - 4));
      int y1 = mid - Math.round(lo / scale * (PANEL / 2 - 4));
      g.drawLine(LEFT + c, y0, LEFT + c, y1);
    }
  }

  private void band(Graphics2D g, Span s, int top, Color fill, Color edge) {
    int a = x(s.start());
    int b = Math.max(a + 1, x(s.end()));
    g.setColor(fill);
    g.fillRect(a, top, b - a, PANEL);
    g.setColor(edge);
    g.drawLine(a, top, a, top + PANEL);
    g.drawLine(b, top, b, top + PANEL);
  }

  // Text, skipped where the JVM has no fonts (the picture stays useful without labels).
  private static void text(Graphics2D g, String s, int x, int y, Color c, int size) {
    if (s == null || s.isEmpty()) {
      return;
    }
    try {
      g.setColor(c);
      g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, size));
      g.drawString(s, x, y);
    } catch (RuntimeException | InternalError | LinkageError e) {
      // no usable font: leave the label out
    }
  }
}
