// voxlet features CONFIG_OR_MODEL IN.wav [--csv] [--png OUT.png]: runs the
// library's front end over an audio file and prints the feature vectors, one
// line per frame, or draws them as a heat map (time across, channels up).
//
// CONFIG_OR_MODEL is
//   * "default": a representative 16 kHz, 40-channel configuration
//     (voxlet/frontend/representative_config.h);
//   * a serialized FrontendConfig;
//   * a hotword or endpointer model file (MicroHotwordDataFile or
//     DnnEndpointerDataFile): its front-end configuration is used.
// The front end runs exactly as in the library, except that the stacker is set
// to one frame per window (no context, step 1) so that every frame is printed.
// Times are the centre of each frame in the input file, after the gain
// control's lookahead delay is taken off (frames before the start are the
// delay line's zeros and have negative times).
#include <png.h>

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
// yellow), linear between its stops.
void colour(double u, png_byte* rgb) {
  static const double stops[5][3] = {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
  u = std::min(1.0, std::max(0.0, u)) * 4.0;
  const int i = std::min(3, static_cast<int>(u));
  const double t = u - i;
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<png_byte>(std::lrint(stops[i][k] * (1 - t) + stops[i + 1][k] * t));
}

void write_png(const Features& f, const std::string& path) {
  if (f.frames.empty()) throw ToolError{"no frames to draw: the audio is shorter than one frame"};
  int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (const auto& frame : f.frames) {
    for (int16_t v : frame) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const double span = hi > lo ? static_cast<double>(hi - lo) : 1.0;
  // Each channel a few pixels tall so that 40 channels make a readable picture.
  const int32_t rows_per_channel = std::max(1, 240 / std::max(1, f.channels));
  const uint32_t width = static_cast<uint32_t>(f.frames.size());
  const uint32_t height = static_cast<uint32_t>(f.channels * rows_per_channel);

  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) throw ToolError{"cannot write " + path};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    fclose(out);
    throw ToolError{"libpng failed writing " + path};
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    // Row 0 is the top of the picture: the highest channel.
    const int32_t channel = f.channels - 1 - static_cast<int32_t>(y) / rows_per_channel;
    for (uint32_t x = 0; x < width; ++x) colour((f.frames[x][channel] - lo) / span, &row[3 * x]);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (fclose(out) != 0) throw ToolError{"cannot write " + path};
  fprintf(stderr, "wrote %s: %u x %u pixels, %zu frames across, %d channels up, features %d (dark) to %d (bright)\n",
          path.c_str(), width, height, f.frames.size(), f.channels, lo, hi);
}

void run_features(const FeaturesOptions& o) {
  std::string what;
  const FrontendConfig config = load_config(o.config, &what);
  const Audio audio = read_mono_audio(o.input, "features");
  const Features f = compute_features(config, audio);
  if (!o.png.empty()) {
    write_png(f, o.png);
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
  cmd->callback([options]() { run_features(*options); });
}

Registrar registrar(30, add_features_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
