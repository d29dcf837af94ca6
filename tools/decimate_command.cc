// voxlet decimate IN OUT --rate R: lowers the sample rate of a mono audio file
// with the library's decimator, exactly as DecimatingInputStream does.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "tools/wav_io.h"
#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace tool {
namespace {

// Every value above 3 gets the last name, though run_decimate adds the halvings and ratio to its
// report for mode 4 alone.
const char* mode_name(uint32_t mode) {
  switch (mode) {
    case 0: return "2:1 half-band";
    case 1: return "3:2 polyphase";
    case 2: return "44.1 kHz to 16 kHz interpolating";
    case 3: return "3:1";
    default: return "general cascade";
  }
}

struct DecimateOptions {
  std::string input;
  std::string output;
  int rate = 16000;
  int buffer = 4096;
};

// Checks the input and the options before it allocates, and writes the file only after the whole
// signal is decimated, so a refused option leaves an existing output file untouched.
void run_decimate(const DecimateOptions& o) {
  const Audio in = read_mono_audio(o.input, "decimate");
  // An equal rate is refused too: a 16000 Hz input with the default rate throws, while 11025
  // passes.
  if (o.rate <= 0 || o.rate >= in.sample_rate) {
    throw ToolError{"--rate must be positive and below the input rate (" +
                    std::to_string(in.sample_rate) + " Hz)"};
  }
  if (o.buffer < 6) throw ToolError{"--buffer must be at least 6 samples"};

  Arena arena;
  if (!arena_init_heap(&arena)) throw ToolError{"out of memory"};
  DecimationParams params;
  decimation_params_from_rates(in.sample_rate, o.rate, 4, &params);
  DecimationData data;
  DecimationState state;
  // Both allocations draw on the one arena, so a single release undoes the first when the second
  // fails.
  if (decimation_data_alloc(&params, &data, &arena) == nullptr ||
      decimation_state_alloc(&data, o.buffer, &state, &arena) == nullptr) {
    arena_release(&arena);
    throw ToolError{"out of memory"};
  }

  // Feed the file in blocks of the working-buffer size, like the Java stream.
  Audio out;
  out.sample_rate = o.rate;
  out.channels = 1;
  std::vector<int16_t> block(static_cast<size_t>(o.buffer));
  const int16_t* x = in.samples.data();
  int32_t left = static_cast<int32_t>(in.samples.size());
  // Each call is offered all the remaining input and is limited by the room in block. The loop
  // ends only when a call neither consumes nor produces, so one that takes input without yielding
  // output yet, or the reverse, does not cut the signal short.
  for (;;) {
    int32_t consumed = 0;
    int32_t produced = 0;
    decimate(x, left, &data, &state, &consumed, block.data(), o.buffer, &produced);
    if (consumed == 0 && produced == 0) break;
    x += consumed;
    left -= consumed;
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + produced);
  }
  uint32_t mode = data.mode;
  arena_release(&arena);
  std::string error;
  if (!write_wav(o.output, out, &error)) throw ToolError{error};

  printf("decimated %s: %d Hz -> %d Hz, mode %u (%s)", o.input.c_str(), in.sample_rate, o.rate,
         mode, mode_name(mode));
  if (mode == 4) {
    // A zero denominator means there is no ratio to print, only halvings.
    if (params.denominator != 0) printf(", ratio %d/%d", params.numerator, params.denominator);
    printf(", %d halving%s", params.halvings, params.halvings == 1 ? "" : "s");
  }
  printf("\n  %zu samples in (%.3f s), %zu samples out (%.3f s)\n", in.samples.size(),
         static_cast<double>(in.samples.size()) / in.sample_rate, out.samples.size(),
         static_cast<double>(out.samples.size()) / o.rate);
  // The input count printed above includes these samples.
  if (left > 0) printf("  the last %d input samples fill no further filter window\n", left);
  printf("  wrote %s\n", o.output.c_str());
}

void add_decimate_command(CLI::App& app) {
  // The callback runs after this function has returned, so it shares ownership of the options the
  // parser fills in.
  auto options = std::make_shared<DecimateOptions>();
  CLI::App* cmd = app.add_subcommand("decimate", "lower the sample rate of a mono audio file");
  cmd->add_option("input", options->input, "input audio file (WAV or any format libsndfile reads)")
      ->required()->check(CLI::ExistingFile);
  cmd->add_option("output", options->output, "output 16-bit PCM WAV file")->required();
  cmd->add_option("--rate,-r", options->rate, "output sample rate in Hz")->capture_default_str();
  cmd->add_option("--buffer", options->buffer, "working buffer in input samples")
      ->capture_default_str();
  cmd->callback([options]() { run_decimate(*options); });
}

// Constructing this object at start-up is what registers the command; 10 places it ahead of
// echo-cancel, which uses 20.
Registrar registrar(10, add_decimate_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
