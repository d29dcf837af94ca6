package com.sorvek.voxlet.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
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
 *
 * <p>Both waveforms share one amplitude scale, marked in dBFS (0 dBFS is a full-scale 16-bit
 * sample). Every caption is measured and kept inside the picture, shortened with an ellipsis
 * where it would run into the edge or into its neighbour.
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
  private static final Color GRID = new Color(0xea, 0xec, 0xf0);
  /** Levels that may be marked on the amplitude scale, in dBFS, loudest first. */
  private static final int[] LEVELS = {0, -6, -12, -18, -24, -30, -36, -42, -48, -54, -60};
  /** Least distance in pixels between two marks of the amplitude scale. */
  private static final int LEVEL_GAP = 14;
  /** Space kept free at the picture's edges and between neighbouring captions. */
  private static final int MARGIN = 6;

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
      String latch = "echo canceller latched";
      int w = width(g, latch, 12);
      int lx = x(latchSeconds) + 5;
      if (lx + w > WIDTH - RIGHT - MARGIN) {
        lx = x(latchSeconds) - 5 - w; // no room on the right: on the line's left
      }
      text(g, latch, lx, top1 + 14, Color.RED.darker(), 12);
    }
    fitted(g, "microphone at 16 kHz (DecimatingInputStream): the requests and the TV's echo;"
        + " green bar: speech found here", LEFT, top1 - 8, WIDTH - MARGIN, Color.DARK_GRAY, 14);

    // Panel 2: after echo cancellation, with speech segments and hotwords.
    for (Span s : segments) {
      band(g, s, top2, SPEECH, SPEECH_EDGE);
    }
    panel(g, top2, clean, scale, WAVE_CLEAN);
    for (Span h : hotwords) {
      band(g, h, top2, HOTWORD, HOTWORD_EDGE);
    }
    // Each detection's label starts at the detection and ends before the next one; at the
    // panel's right edge it moves left, though not over the label before it.
    int used = LEFT + 3;
    for (int i = 0; i < hotwords.size(); i++) {
      Span h = hotwords.get(i);
      int edge = WIDTH - RIGHT - MARGIN;
      int limit = i + 1 < hotwords.size()
          ? Math.min(edge, x(hotwords.get(i + 1).start()) - MARGIN) : edge;
      int w = width(g, h.label(), 13);
      int lx = Math.max(used, Math.min(x(h.start()) + 3, edge - w));
      fitted(g, h.label(), lx, top2 + 16, limit, HOTWORD_EDGE, 13);
      used = lx + Math.min(w, limit - lx) + MARGIN;
    }
    fitted(g, "after EchoCancellingInputStream; green: SorvekEndpointer's speech segments,"
        + " orange: SorvekHotwordRecognizer's detections", LEFT, top2 - 8, WIDTH - MARGIN,
        Color.DARK_GRAY, 14);
    levels(g, top1, scale);
    levels(g, top2, scale);

    // What was said: a box over the time it took; the words may run on past the box up to the
    // next one.
    for (Span s : said) {
      g.setColor(SAID);
      g.fillRect(x(s.start()), saidTop, Math.max(1, x(s.end()) - x(s.start())), 24);
    }
    for (int i = 0; i < said.size(); i++) {
      Span s = said.get(i);
      int limit = i + 1 < said.size() ? x(said.get(i + 1).start()) : WIDTH;
      fitted(g, s.label(), x(s.start()) + 4, saidTop + 16, limit - MARGIN, Color.BLACK, 12);
    }
    if (!said.isEmpty()) {
      text(g, "said", 8, saidTop + 16, Color.DARK_GRAY, 12);
    }

    // Time axis.
    g.setColor(Color.GRAY);
    g.drawLine(LEFT, axis, WIDTH - RIGHT, axis);
    for (int t = 0; t <= (int) Math.floor(seconds); t++) {
      g.drawLine(x(t), axis, x(t), axis + 5);
      String label = t + " s";
      int w = width(g, label, 11);
      int lx = Math.max(MARGIN, Math.min(x(t) - w / 2, WIDTH - MARGIN - w));
      text(g, label, lx, axis + 19, Color.GRAY, 11);
    }
    fitted(g, title, LEFT, 26, WIDTH - MARGIN, Color.BLACK, 17);
    int y = axis + 40;
    for (String n : notes) {
      fitted(g, n, LEFT, y, WIDTH - MARGIN, Color.DARK_GRAY, 12);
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
    g.setColor(GRID);
    for (int level : marks(scale)) {
      int d = offset(level, scale);
      g.drawLine(LEFT + 1, mid - d, WIDTH - RIGHT - 1, mid - d);
      g.drawLine(LEFT + 1, mid + d, WIDTH - RIGHT - 1, mid + d);
    }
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

  // The levels marked on a panel whose full height is +-scale: those that fit inside it, at least
  // LEVEL_GAP pixels from each other and from their mirror image below the centre line.
  private static List<Integer> marks(float scale) {
    List<Integer> out = new ArrayList<>();
    int last = Integer.MAX_VALUE;
    for (int level : LEVELS) {
      int d = offset(level, scale);
      if (d > PANEL / 2 - 4 || 2 * d < LEVEL_GAP || last - d < LEVEL_GAP) {
        continue;
      }
      out.add(level);
      last = d;
    }
    return out;
  }

  // How far above (and below) a panel's centre line a sample at `level` dBFS is drawn.
  private static int offset(int level, float scale) {
    return Math.round((float) Math.pow(10, level / 20.0) / scale * (PANEL / 2 - 4));
  }

  // The amplitude scale left of a panel: a tick and its level in dBFS above and below the centre
  // line, the loudest with the unit.
  private static void levels(Graphics2D g, int top, float scale) {
    int mid = top + PANEL / 2;
    List<Integer> marks = marks(scale);
    for (int i = 0; i < marks.size(); i++) {
      int level = marks.get(i);
      String label = (level == 0 ? "0" : "\u2212" + -level) + (i == 0 ? " dBFS" : "");
      int w = width(g, label, 11);
      for (int y : new int[] {mid - offset(level, scale), mid + offset(level, scale)}) {
        g.setColor(Color.GRAY);
        g.drawLine(LEFT - 4, y, LEFT, y);
        text(g, label, LEFT - 7 - w, y + 4, Color.GRAY, 11);
      }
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

  // Text that ends before x = `limit`: shortened at a word where it can be, with an ellipsis.
  private static void fitted(Graphics2D g, String s, int x, int y, int limit, Color c, int size) {
    if (s == null || s.isEmpty() || width(g, s, size) <= limit - x) {
      text(g, s, x, y, c, size);
      return;
    }
    String dots = "\u2026";
    int end = s.length();
    while (end > 0 && width(g, s.substring(0, end).stripTrailing() + dots, size) > limit - x) {
      int space = s.lastIndexOf(' ', end - 1);
      // Cut at a word when that keeps at least half of the room used; else a letter at a time.
      end = space > 0 && width(g, s.substring(0, space), size) * 2 >= limit - x ? space : end - 1;
    }
    if (end >= 4) { // fewer letters than that say nothing
      text(g, s.substring(0, end).stripTrailing() + dots, x, y, c, size);
    }
  }

  // The width of a text in pixels; 0 where the JVM has no fonts (text() then draws nothing).
  private static int width(Graphics2D g, String s, int size) {
    try {
      FontMetrics m = g.getFontMetrics(new Font(Font.SANS_SERIF, Font.PLAIN, size));
      return m.stringWidth(s);
    } catch (RuntimeException | InternalError | LinkageError e) {
      return 0;
    }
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
