// voxlet features CONFIG_OR_MODEL IN.wav [--csv] [--png OUT.png]: runs the
// library's front end over an audio file and prints the feature vectors, one
// line per frame, or draws them as a heat map (time across in seconds,
// channels up, a colour bar of the feature values, a title; at most 1600
// pixels of time, longer inputs averaged over neighbouring frames).
//
// CONFIG_OR_MODEL is
//   * "default": a representative 16 kHz, 40-channel configuration
//     (voxlet/frontend/representative_config.h);
//   * a serialized FrontendConfig;
//   * a hotword or endpointer model file (MicroHotwordDataFile or
//     DnnEndpointerDataFile): its front-end configuration is used.
// Audio at a higher rate than the configuration's (--model-rate, 16000 Hz by
// default) is first resampled to it with the library's decimator; a lower
// rate is refused. The front end runs exactly as in the library, except that the stacker is set
// to one frame per window (no context, step 1) so that every frame is printed.
// Times are the centre of each frame in the input file, after the gain
// control's lookahead delay is taken off (frames before the start are the
// delay line's zeros and have negative times).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "tools/wav_io.h"
#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/structs/frontend_configs.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/model_files.h"
#include "voxlet/structs/reader.h"

namespace voxlet {
namespace tool {
namespace {

struct FeaturesOptions {
  std::string config;
  std::string input;
  bool csv = false;
  std::string png;
  int model_rate = 16000;
};

// Arena that releases itself.
struct ScopedArena {
  Arena arena{};
  bool ok = false;
  ScopedArena() { ok = arena_init_heap(&arena); }
  ~ScopedArena() {
    if (ok) arena_release(&arena);
  }
};

struct ModelCopy {
  uint8_t* bytes = nullptr;
  ~ModelCopy() { model_copy_free(bytes); }
};

int16_t read_le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The front-end configuration named by `path`; *what describes where it came from.
FrontendConfig load_config(const std::string& path, std::string* what) {
  if (path == "default") {
    *what = "built-in representative configuration";
    return representative_frontend_config();
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const ToolError& e) {
    throw ToolError{e.message + " (give a FrontendConfig, a model file or \"default\")"};
  }
  if (bytes.empty() || bytes.size() > 0x7FFFFFFFu) throw ToolError{path + ": empty or too large"};
  // In-place arrays of the model files need a 16-byte aligned buffer that
  // outlives the decoded records.
  ModelCopy copy;
  copy.bytes = model_copy_alloc(static_cast<uint32_t>(bytes.size()));
  if (copy.bytes == nullptr) throw ToolError{"out of memory"};
  memcpy(copy.bytes, bytes.data(), bytes.size());
  ByteSource source = byte_source(copy.bytes, static_cast<uint32_t>(bytes.size()));
  ScopedArena scratch;
  if (!scratch.ok) throw ToolError{"out of memory"};
  int ok = 0;
  // The two model files start with a count byte and their magic number; a
  // FrontendConfig starts with a count byte and a field id of at most 12.
  const int16_t magic = bytes.size() >= 3 ? read_le16(copy.bytes + 1) : 0;
  if (magic == kMicroHotwordDataFileMagic) {
    const MicroHotwordDataFile* f = read_struct<MicroHotwordDataFile>(&source, nullptr, &ok, &scratch.arena);
    if (f == nullptr || !ok) throw ToolError{path + ": not a readable hotword model file"};
    *what = "front end of hotword model " + path;
    return f->config.frontend_config;
  }
  if (magic == kDnnEndpointerDataFileMagic) {
    const DnnEndpointerDataFile* f = read_struct<DnnEndpointerDataFile>(&source, nullptr, &ok, &scratch.arena);
    if (f == nullptr || !ok) throw ToolError{path + ": not a readable endpointer model file"};
    *what = "front end of endpointer model " + path;
    return f->config.frontend_config;
  }
  FrontendConfig config{};
  if (read_struct<FrontendConfig>(&source, &config, &ok, &scratch.arena) == nullptr || !ok) {
    throw ToolError{path + ": not a FrontendConfig nor a model file"};
  }
  *what = "FrontendConfig " + path;
  return config;
}

struct Features {
  int32_t channels = 0;
  double frame_step_s = 0;
  double first_centre_s = 0;  // time of frame 0's centre in the input
  std::vector<std::vector<int16_t>> frames;
};

Features compute_features(FrontendConfig config, const Audio& audio) {
  config.stacker_left_context = 0;
  config.stacker_right_context = 0;
  config.OBSOLETE_stacker_step = 1;
  ScopedArena scoped;
  if (!scoped.ok) throw ToolError{"out of memory"};
  FrontendParams params{audio.sample_rate};
  const FrontendData* data = frontend_data_alloc(&config, &params, -1, -1, nullptr, &scoped.arena);
  FrontendState* state = data != nullptr ? frontend_state_alloc(0, data, nullptr, &scoped.arena) : nullptr;
  if (state == nullptr) {
    throw ToolError{"the front end refused this configuration at " + std::to_string(audio.sample_rate) +
                    " Hz"};
  }
  Features out;
  out.channels = data->filterbank_data.num_channels;
  const double rate = audio.sample_rate;
  out.frame_step_s = data->frame_step / rate;
  const int32_t delay = data->auto_gain_control_data.enabled ? data->auto_gain_control_data.buffer_samples : 0;
  out.first_centre_s = (data->frame_size / 2.0 - delay) / rate;

  const int16_t* x = audio.samples.data();
  int64_t left = static_cast<int64_t>(audio.samples.size());
  while (left > 0) {
    const int32_t offer = static_cast<int32_t>(std::min<int64_t>(left, 1 << 16));
    const int32_t accepted = frontend_feed(x, offer, data, state);
    x += accepted;
    left -= accepted;
    while (frontend_compute(data, state) == 1) {
      const CircularBuffer<int16_t>* cb = &state->stacker_cb;
      out.frames.emplace_back(cb->data + cb->read_index, cb->data + cb->read_index + out.channels);
      frontend_advance(data, state);
    }
  }
  return out;
}

void print_features(const Features& f, bool csv) {
  if (csv) {
    printf("frame,time_s");
    for (int32_t c = 0; c < f.channels; ++c) printf(",c%d", c);
    printf("\n");
  } else {
    printf("# frame  time_s  then %d features (channel 0 = lowest band)\n", f.channels);
  }
  for (size_t k = 0; k < f.frames.size(); ++k) {
    const double t = f.first_centre_s + static_cast<double>(k) * f.frame_step_s;
    printf(csv ? "%zu,%.4f" : "%6zu %8.4f ", k, t);
    for (int16_t v : f.frames[k]) printf(csv ? ",%d" : " %5d", v);
    printf("\n");
  }
}

// A perceptual dark-to-bright colour ramp (black, purple, red, orange, pale
// yellow), linear between its stops; as 0x00RRGGBB.
uint32_t colour(double u) {
  static const double stops[5][3] = {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
  u = std::min(1.0, std::max(0.0, u)) * 4.0;
  const int i = std::min(3, static_cast<int>(u));
  const double t = u - i;
  uint32_t rgb = 0;
  for (int k = 0; k < 3; ++k) {
    rgb = (rgb << 8) | static_cast<uint32_t>(std::lrint(stops[i][k] * (1 - t) + stops[i + 1][k] * t));
  }
  return rgb;
}

// A tick spacing of 1, 2 or 5 times a power of ten that puts about `count`
// ticks on `span`.
double tick_step(double span, int count) {
  const double raw = span / std::max(1, count);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

// Releases a cairo surface and its drawing context.
struct Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Canvas() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

void text_at(cairo_t* cr, const std::string& text, double x, double y, double align_x) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - align_x * (e.width + e.x_bearing), y);
  cairo_show_text(cr, text.c_str());
}

// `text` in at most `width` pixels: the font shrinks down to 9 px, then the
// text is cut with an ellipsis.
void fitted_text(cairo_t* cr, std::string text, double x, double y, double width, double size) {
  cairo_text_extents_t e;
  for (;; size -= 1) {
    cairo_set_font_size(cr, size);
    cairo_text_extents(cr, text.c_str(), &e);
    if (e.x_advance <= width || size <= 9) break;
  }
  while (e.x_advance > width && text.size() > 4) {
    text = text.substr(0, text.size() - 4) + "...";
    cairo_text_extents(cr, text.c_str(), &e);
  }
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// The heat map, time across (at most kMaxMapWidth pixels: longer inputs are
// averaged over neighbouring frames), channels up, with a time axis in
// seconds, a channel axis, a colour bar and a title.
constexpr int32_t kMaxMapWidth = 1600;
constexpr int32_t kMinMapWidth = 600;

void write_png(const Features& f, const std::string& path, const std::string& title) {
  if (f.frames.empty()) throw ToolError{"no frames to draw: the audio is shorter than one frame"};
  int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (const auto& frame : f.frames) {
    for (int16_t v : frame) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const double span = hi > lo ? static_cast<double>(hi - lo) : 1.0;
  const int32_t frames = static_cast<int32_t>(f.frames.size());
  // Each column: `per_column` frames averaged, or each frame `repeat` columns.
  const int32_t per_column = (frames + kMaxMapWidth - 1) / kMaxMapWidth;
  const int32_t repeat = per_column == 1 ? std::max(1, kMinMapWidth / frames) : 1;
  const int32_t map_w = per_column > 1 ? (frames + per_column - 1) / per_column : frames * repeat;
  const int32_t rows_per_channel = std::max(1, 240 / std::max(1, f.channels));
  const int32_t map_h = f.channels * rows_per_channel;
  const int32_t left = 64, right = 96, top = 40, bottom = 48;
  const int32_t width = left + map_w + right, height = top + map_h + bottom;

  Canvas c;
  c.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(c.surface) != CAIRO_STATUS_SUCCESS) throw ToolError{"out of memory"};
  c.cr = cairo_create(c.surface);
  cairo_t* cr = c.cr;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_surface_flush(c.surface);
  unsigned char* pixels = cairo_image_surface_get_data(c.surface);
  const int stride = cairo_image_surface_get_stride(c.surface);
  auto put = [&](int32_t x, int32_t y, uint32_t rgb) {
    memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride) + 4 * static_cast<size_t>(x), &rgb, 4);
  };
  for (int32_t x = 0; x < map_w; ++x) {
    const int32_t first = per_column > 1 ? x * per_column : x / repeat;
    const int32_t last = per_column > 1 ? std::min(frames, first + per_column) : first + 1;
    for (int32_t ch = 0; ch < f.channels; ++ch) {
      double sum = 0;
      for (int32_t k = first; k < last; ++k) sum += f.frames[static_cast<size_t>(k)][static_cast<size_t>(ch)];
      const uint32_t rgb = colour((sum / (last - first) - lo) / span);
      // Row 0 is the top of the picture: the highest channel.
      const int32_t y0 = top + (f.channels - 1 - ch) * rows_per_channel;
      for (int32_t r = 0; r < rows_per_channel; ++r) put(left + x, y0 + r, rgb);
    }
  }
  // The colour bar: bright at the top.
  const int32_t bar_x = left + map_w + 16, bar_w = 14;
  for (int32_t y = 0; y < map_h; ++y) {
    const uint32_t rgb = colour(1.0 - static_cast<double>(y) / std::max(1, map_h - 1));
    for (int32_t x = 0; x < bar_w; ++x) put(bar_x + x, top + y, rgb);
  }
  cairo_surface_mark_dirty(c.surface);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, left - 0.5, top - 0.5, map_w + 1, map_h + 1);
  cairo_rectangle(cr, bar_x - 0.5, top - 0.5, bar_w + 1, map_h + 1);
  cairo_stroke(cr);

  // Time axis: the centre of frame k is at first_centre_s + k * frame_step_s.
  cairo_set_font_size(cr, 11);
  const double pixels_per_frame = per_column > 1 ? 1.0 / per_column : repeat;
  const double t0 = f.first_centre_s, t1 = f.first_centre_s + (frames - 1) * f.frame_step_s;
  const double step = tick_step(std::max(t1 - t0, f.frame_step_s), 8);
  for (double t = std::ceil(t0 / step) * step; t <= t1 + 1e-9; t += step) {
    const double x = left + ((t - t0) / f.frame_step_s + 0.5) * pixels_per_frame;
    cairo_move_to(cr, std::floor(x) + 0.5, top + map_h);
    cairo_line_to(cr, std::floor(x) + 0.5, top + map_h + 5);
    cairo_stroke(cr);
    char label[32];
    snprintf(label, sizeof label, "%g", std::fabs(t) < step * 1e-6 ? 0.0 : t);
    text_at(cr, label, x, top + map_h + 18, 0.5);
  }
  text_at(cr, "time (s)", left + map_w / 2.0, top + map_h + 38, 0.5);

  // Channel axis: channel 0 (the lowest band) at the bottom.
  const int32_t channel_step = f.channels > 20 ? 10 : f.channels > 8 ? 5 : 1;
  for (int32_t ch = 0; ch < f.channels; ch += channel_step) {
    const double y = top + (f.channels - 1 - ch + 0.5) * rows_per_channel;
    cairo_move_to(cr, left - 5, std::floor(y) + 0.5);
    cairo_line_to(cr, left, std::floor(y) + 0.5);
    cairo_stroke(cr);
    text_at(cr, std::to_string(ch), left - 8, y + 4, 1.0);
  }
  cairo_save(cr);
  cairo_move_to(cr, 16, top + map_h / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "channel", &e);
  cairo_rel_move_to(cr, -e.width / 2, 0);
  cairo_show_text(cr, "channel");
  cairo_restore(cr);

  // Colour bar labels: the feature values at its ends and middle.
  for (int k = 0; k <= 2; ++k) {
    const double value = lo + span * k / 2.0;
    const double y = top + map_h - 1 - (map_h - 1) * k / 2.0;
    text_at(cr, std::to_string(static_cast<int>(std::lrint(value))), bar_x + bar_w + 6, y + 4, 0.0);
  }
  text_at(cr, "feature", bar_x + bar_w / 2.0, top - 8, 0.5);

  fitted_text(cr, title, 8, 22, width - 16, 14);

  cairo_surface_flush(c.surface);
  if (cairo_surface_write_to_png(c.surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    throw ToolError{"cannot write " + path};
  }
  fprintf(stderr,
          "wrote %s: %d x %d pixels; %d frames across%s, %d channels up, features %d (dark) to %d (bright)\n",
          path.c_str(), width, height, frames,
          per_column > 1 ? (" (" + std::to_string(per_column) + " per column)").c_str() : "", f.channels, lo, hi);
}

void run_features(const FeaturesOptions& o) {
  std::string what;
  const FrontendConfig config = load_config(o.config, &what);
  std::string note;
  const Audio audio = audio_at_model_rate(read_mono_audio(o.input, "features"), o.model_rate, o.input, &note);
  if (!note.empty()) fprintf(stderr, "voxlet: %s\n", note.c_str());
  const Features f = compute_features(config, audio);
  if (!o.png.empty()) {
    write_png(f, o.png, "front-end features of " + o.input + " (" + what + ")");
  }
  if (o.png.empty() || o.csv) print_features(f, o.csv);
  fprintf(stderr, "%s: %zu frames of %d features at %d Hz (%s)\n", o.input.c_str(), f.frames.size(), f.channels,
          audio.sample_rate, what.c_str());
}

void add_features_command(CLI::App& app) {
  auto options = std::make_shared<FeaturesOptions>();
  CLI::App* cmd = app.add_subcommand(
      "features", "print the front end's feature vectors of a mono audio file, or draw them (--png)");
  cmd->add_option("config", options->config,
                  "\"default\" (16 kHz, 40 channels), a FrontendConfig file, or a hotword or endpointer model")
      ->required();
  cmd->add_option("input", options->input,
                  "input audio file (WAV or any format libsndfile reads; - for standard input)")
      ->required()
      ->check(audio_input_file());
  cmd->add_flag("--csv", options->csv, "print comma-separated values (frame, time_s, c0, c1, ...)");
  cmd->add_option("--png", options->png,
                  "draw the features as a heat map into this PNG file (time across, channels up); "
                  "prints nothing unless --csv is given too")
      ->check(CLI::Validator([](std::string& path) { return path.empty() ? std::string("--png needs a file name") : std::string(); }, "FILE"));
  add_model_rate_option(cmd, &options->model_rate, "configuration");
  cmd->callback([options]() { run_features(*options); });
}

Registrar registrar(30, add_features_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
