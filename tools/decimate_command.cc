// voxlet decimate IN OUT --rate R: lowers the sample rate of a mono audio file
// with the library's decimator, exactly as DecimatingInputStream does.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "tools/wav_io.h"

namespace voxlet {
namespace tool {
namespace {

// Names the mode that decimate_audio copied from the library's data. Mode 4 falls to the default,
// as would a number not listed.
const char* mode_name(uint32_t mode) {
  switch (mode) {
    case 0: return "2:1 half-band";
    case 1: return "3:2 polyphase";
    case 2: return "44.1 kHz to 16 kHz interpolating";
    case 3: return "3:1";
    default: return "general cascade";
  }
}

// The initial rate and buffer also appear in the help text, which reads them when the command is
// registered.
struct DecimateOptions {
  std::string input;
  std::string output;
  int rate = 16000;
  int buffer = 4096;
};

void run_decimate(const DecimateOptions& o) {
  const Audio in = read_mono_audio(o.input, "decimate");
  // Checked here, not by the option parser, because the upper bound is known only once the input
  // is read. Equal rates are refused too: a 16000 Hz file with the default --rate throws.
  if (o.rate <= 0 || o.rate >= in.sample_rate) {
    throw ToolError{"--rate must be positive and below the input rate (" +
                    std::to_string(in.sample_rate) + " Hz)"};
  }
  const DecimationRun run = decimate_audio(in, o.rate, o.buffer);
  std::string error;
  if (!write_wav(o.output, run.out, &error)) throw ToolError{error};

  // The report goes to standard error when the audio goes to standard output.
  FILE* report = o.output == "-" ? stderr : stdout;
  fprintf(report, "decimated %s: %d Hz -> %d Hz, mode %u (%s)", o.input.c_str(), in.sample_rate, o.rate,
          run.mode, mode_name(run.mode));
  // Only the general cascade has its ratio and halvings printed, and the ratio is left out when
  // the denominator is zero.
  if (run.mode == 4) {
    if (run.denominator != 0) fprintf(report, ", ratio %d/%d", run.numerator, run.denominator);
    fprintf(report, ", %d halving%s", run.halvings, run.halvings == 1 ? "" : "s");
  }
  fprintf(report, "\n  %zu samples in (%.3f s), %zu samples out (%.3f s)\n", in.samples.size(),
          static_cast<double>(in.samples.size()) / in.sample_rate, run.out.samples.size(),
          static_cast<double>(run.out.samples.size()) / o.rate);
  if (run.left > 0) fprintf(report, "  the last %d input samples fill no further filter window\n", run.left);
  fprintf(report, "  wrote %s\n", o.output == "-" ? "standard output" : o.output.c_str());
}

// CLI11 keeps references to the option fields until parsing, after this function has returned. The
// callback's copy of the shared_ptr keeps them alive.
void add_decimate_command(CLI::App& app) {
  auto options = std::make_shared<DecimateOptions>();
  CLI::App* cmd = app.add_subcommand("decimate", "lower the sample rate of a mono audio file");
  cmd->add_option("input", options->input,
                  "input audio file (WAV or any format libsndfile reads; - for standard input)")
      ->required()->check(audio_input_file());
  cmd->add_option("output", options->output, "output 16-bit PCM WAV file (- for standard output)")
      ->required();
  // The range keeps the value positive, as decimate_audio needs: it sizes the output block with it
  // and passes it as the most samples one pass may produce.
  cmd->add_option("--buffer", options->buffer, "working buffer in input samples")
      ->capture_default_str()
      ->check(CLI::Range(6, 1 << 20));
  cmd->add_option("--rate,-r", options->rate, "output sample rate in Hz")->capture_default_str();
  cmd->callback([options]() { run_decimate(*options); });
}

// Being at namespace scope, it is constructed during static initialization, which is how
// add_decimate_command gets handed over without a direct call here.
Registrar registrar(10, add_decimate_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
