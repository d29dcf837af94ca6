// voxlet echo-cancel MIC REF OUT [--config FILE] [--echo ECHO]: removes the
// echo of a played reference from a microphone recording with the library's
// echo canceller, fed the way EchoCancellingInputStream feeds it, and reports
// the delay it found, when it latched and, given the echo alone (--echo), the
// echo return loss enhancement.
//
// --config takes an EchoCancellerConfig file as `voxlet model build` writes it,
// or the same record as JSON: {"type": "EchoCancellerConfig", "value": {...}}
// or just the value object, with the field names of the record (nested
// "aligner_config" and "eraser_config" objects); omitted fields keep their
// defaults.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_util.h"
#include "tools/wav_io.h"
#include "voxlet/base/arena.h"
#include "voxlet/echo_canceller/echo_canceller.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/reader.h"

namespace voxlet {
namespace tool {
namespace {

using Json = nlohmann::json;

// An empty config or echo path means the option was not given; run_echo_cancel and load_config
// test for that.
struct EchoCancelOptions {
  std::string mic;
  std::string ref;
  std::string output;
  std::string config;
  std::string echo;
  bool json = false;
};

// Writes the member only when the key is present, which is how omitted fields keep their defaults.
// Booleans become 1 or 0, so flag fields can be written either way, while a number with a decimal
// point, even 1.0, is refused.
template <typename T>
void set_int(const Json& object, const char* key, T* member, const std::string& where) {
  if (!object.contains(key)) return;
  const Json& v = object[key];
  if (v.is_boolean()) {
    *member = v.get<bool>() ? 1 : 0;
    return;
  }
  if (!v.is_number_integer()) throw ToolError{where + "." + key + ": expected an integer"};
  *member = static_cast<T>(v.get<long long>());
}

// Catches misspelled fields, which set_int would otherwise pass over as absent and leave at their
// defaults without a word.
void check_keys(const Json& object, std::initializer_list<const char*> keys,
                const std::string& where) {
  if (!object.is_object()) throw ToolError{where + ": expected an object"};
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) throw ToolError{where + ": unknown field \"" + it.key() + "\""};
  }
}

// Overlays the document on a record that must already hold the defaults. The "value" key decides
// which form it is: without it the whole document is taken as the record, so a lone "type" key
// passes the type test but is then refused as an unknown field.
void apply_json(const Json& doc, EchoCancellerConfig* c) {
  const Json& v = doc.contains("value") ? doc["value"] : doc;
  if (doc.contains("type") && doc["type"] != "EchoCancellerConfig") {
    throw ToolError{"--config: the document's type is not EchoCancellerConfig"};
  }
  check_keys(v, {"aligner_config", "eraser_config", "sample_buffer_history_ms",
                 "precomputed_alignment"},
             "EchoCancellerConfig");
  if (v.contains("aligner_config")) {
    const Json& a = v["aligner_config"];
    const std::string w = "aligner_config";
    check_keys(a, {"min_reference_signal_ms", "max_reference_signal_ms", "min_mixed_signal_ms",
                   "max_mixed_signal_ms", "latch_threshold", "signal_step_ms",
                   "slide_reference_signal"},
               w);
    AlignerConfig& ac = c->aligner_config;
    set_int(a, "min_reference_signal_ms", &ac.min_reference_signal_ms, w);
    set_int(a, "max_reference_signal_ms", &ac.max_reference_signal_ms, w);
    set_int(a, "min_mixed_signal_ms", &ac.min_mixed_signal_ms, w);
    set_int(a, "max_mixed_signal_ms", &ac.max_mixed_signal_ms, w);
    // This field is a float, so set_int does not fit; whole numbers such as 1 are accepted here as
    // well.
    if (a.contains("latch_threshold")) {
      if (!a["latch_threshold"].is_number()) throw ToolError{w + ".latch_threshold: expected a number"};
      ac.latch_threshold = a["latch_threshold"].get<float>();
    }
    set_int(a, "signal_step_ms", &ac.signal_step_ms, w);
    set_int(a, "slide_reference_signal", &ac.slide_reference_signal, w);
  }
  if (v.contains("eraser_config")) {
    const Json& e = v["eraser_config"];
    const std::string w = "eraser_config";
    check_keys(e, {"support_ms", "frequency_smoothing_iterations", "eraser_type",
                   "additional_config", "eraser_data_type"},
               w);
    EraserConfig& ec = c->eraser_config;
    set_int(e, "support_ms", &ec.support_ms, w);
    set_int(e, "frequency_smoothing_iterations", &ec.frequency_smoothing_iterations, w);
    set_int(e, "eraser_type", &ec.eraser_type, w);
    set_int(e, "eraser_data_type", &ec.eraser_data_type, w);
  }
  set_int(v, "sample_buffer_history_ms", &c->sample_buffer_history_ms, "EchoCancellerConfig");
  set_int(v, "precomputed_alignment", &c->precomputed_alignment, "EchoCancellerConfig");
}

// The configuration from --config (or the defaults), decoded with the library's
// reader; `bytes` keeps the buffer the record may point into.
EchoCancellerConfig load_config(const std::string& path, std::vector<uint8_t>* bytes, Arena* arena) {
  EchoCancellerConfig config{};
  ByteSource empty = byte_source(nullptr, 0);
  int ok = 0;
  read_struct(&empty, &config, &ok, arena);
  if (path.empty()) return config;
  *bytes = read_file_bytes(path);
  size_t first = 0;
  while (first < bytes->size() && isspace((*bytes)[first])) ++first;
  if (first < bytes->size() && (*bytes)[first] == '{') {
    Json doc;
    try {
      doc = Json::parse(bytes->begin(), bytes->end());
    } catch (const Json::exception& e) {
      throw ToolError{path + ": " + e.what()};
    }
    apply_json(doc, &config);
    return config;
  }
  ByteSource source = byte_source(bytes->data(), static_cast<uint32_t>(bytes->size()));
  if (read_struct(&source, &config, &ok, arena) == nullptr || !ok) {
    throw ToolError{path + ": not a valid EchoCancellerConfig"};
  }
  return config;
}

void run_echo_cancel(const EchoCancelOptions& o) {
  check_standard_input_once({o.mic, o.ref, o.echo});
  const Audio mic = read_mono_audio(o.mic, "echo-cancel");
  const Audio ref = read_mono_audio(o.ref, "echo-cancel");
  if (ref.sample_rate != mic.sample_rate) {
    throw ToolError{"the reference (" + std::to_string(ref.sample_rate) +
                    " Hz) and the microphone (" + std::to_string(mic.sample_rate) +
                    " Hz) must have the same rate"};
  }
  Audio echo;
  if (!o.echo.empty()) {
    // The echo alone, as the microphone recorded it: sample for sample the
    // echo part of MIC, so the same rate and the same length.
    echo = read_mono_audio(o.echo, "echo-cancel");
    if (echo.sample_rate != mic.sample_rate) {
      throw ToolError{o.echo + ": " + std::to_string(echo.sample_rate) + " Hz; --echo must have the microphone's rate (" +
                      std::to_string(mic.sample_rate) + " Hz)"};
    }
    if (echo.samples.size() != mic.samples.size()) {
      throw ToolError{o.echo + ": " + std::to_string(echo.samples.size()) +
                      " samples; --echo must be as long as the microphone recording (" +
                      std::to_string(mic.samples.size()) + " samples)"};
    }
  }
  // The report goes to standard error when the audio goes to standard output.
  FILE* report = o.output == "-" ? stderr : stdout;

  Arena arena;
  if (!arena_init_heap(&arena)) throw ToolError{"out of memory"};
  std::vector<uint8_t> config_bytes;
  EchoCancellerData data;
  EchoCancellerState state;
  EchoCancellerConfig config;
  try {
    config = load_config(o.config, &config_bytes, &arena);
  } catch (...) {
    arena_release(&arena);
    throw;
  }
  if (echo_canceller_data_alloc(mic.sample_rate, &config, &data, &arena) == nullptr ||
      echo_canceller_state_alloc(&data, &state, &arena) == nullptr) {
    arena_release(&arena);
    throw ToolError{"this configuration cannot run at " + std::to_string(mic.sample_rate) +
                    " Hz"};
  }

  // The reference padded with silence: the pairing may look past its end,
  // and the aligner's reference window may be longer than the recording.
  // When the canceller still waits for reference with all of the microphone
  // offered, more silence follows (as the Java stream supplies it).
  std::vector<int16_t> reference = ref.samples;
  reference.resize(std::max(reference.size(), mic.samples.size()) + mic.samples.size(), 0);
  const size_t pad_step = static_cast<size_t>(data.aligner_data.max_reference_samples) +
                          static_cast<size_t>(data.aligner_data.min_reference_samples) + mic.samples.size();
  int paddings = 0;
  const int32_t block = 2 * data.eraser_data.sample_step;
  Audio out;
  out.sample_rate = mic.sample_rate;
  out.channels = 1;
  std::vector<int16_t> room(static_cast<size_t>(block));
  size_t rp = 0, mp = 0, offered = 0;
  for (;;) {
    offered = std::min(mic.samples.size(), std::max(offered, mp + static_cast<size_t>(block)));
    int32_t rc = 0, mc = 0;
    const int32_t k = echo_canceller_process(
        reference.data() + rp, static_cast<int32_t>(reference.size() - rp), mic.samples.data() + mp,
        static_cast<int32_t>(offered - mp), &data, &state, &rc, &mc, room.data(), block);
    rp += static_cast<size_t>(rc);
    mp += static_cast<size_t>(mc);
    out.samples.insert(out.samples.end(), room.begin(), room.begin() + k);
    if (k == 0 && rc == 0 && mc == 0) {
      if (offered < mic.samples.size()) {
        offered = std::min(mic.samples.size(), offered + static_cast<size_t>(block));
      } else if (mp < mic.samples.size() && rp == reference.size() && paddings < 4) {
        ++paddings;
        reference.resize(reference.size() + pad_step, 0);
      } else {
        break;
      }
    }
  }
  for (;;) {
    const int32_t k = echo_canceller_flush(&data, &state, room.data(), block);
    if (k == 0) break;
    out.samples.insert(out.samples.end(), room.begin(), room.begin() + k);
  }
  const AlignerResult result = state.aligner_result;
  // When it latched: after how much microphone audio the aligner's latching
  // estimate was made (the aligner takes no more once latched).
  // With a precomputed alignment, after the skipped samples.
  long long latched_at = -1;
  if (result.latched) {
    latched_at = data.precomputed_alignment >= 0 ? static_cast<long long>(data.precomputed_alignment)
                                                 : static_cast<long long>(state.aligner_state.mixed_count);
  }
  const int32_t index = aligner_alignment_index(&state.aligner_state, &state.aligner_result);
  const char* form = data.eraser_data.eraser_data_type == kEraserDataFixed ? "fixed" : "float";
  arena_release(&arena);
  if (out.samples.size() != mic.samples.size()) {
    throw ToolError{"the echo canceller returned " + std::to_string(out.samples.size()) + " of " +
                    std::to_string(mic.samples.size()) + " microphone samples; nothing written"};
  }
  std::string error;
  if (!write_wav(o.output, out, &error)) throw ToolError{error};

  const double rate = mic.sample_rate;
  // ERLE over the part after the latch (and the erasers' first window) up to
  // the eraser's last window, which the flush at the end hands out as a fade
  // into the unprocessed microphone: the echo's energy over that of what is
  // left of it in the output.
  double erle = NAN;
  if (!echo.samples.empty() && latched_at >= 0) {
    const size_t from = static_cast<size_t>(latched_at) +
                        static_cast<size_t>(data.aligner_data.max_reference_samples) +
                        static_cast<size_t>(2 * block);
    const size_t window = static_cast<size_t>(block);
    const size_t to = std::min(out.samples.size(), echo.samples.size());
    double e_echo = 0, e_left = 0;
    for (size_t n = from; n + window < to; ++n) {
      const double near_end = double(mic.samples[n]) - echo.samples[n];
      const double left = double(out.samples[n]) - near_end;
      e_echo += double(echo.samples[n]) * echo.samples[n];
      e_left += left * left;
    }
    if (e_echo > 0) erle = 10.0 * std::log10(e_echo / std::max(e_left, 1.0));
  }
  if (o.json) {
    Json j;
    j["latched"] = result.latched != 0;
    j["alignment_index"] = index;
    j["delay_ms"] = -index * 1000.0 / rate;  // how far the echo trails the reference
    j["latched_at_s"] = latched_at >= 0 ? Json(latched_at / rate) : Json(nullptr);
    j["confidence"] = result.confidence / 32768.0;
    j["eraser"] = form;
    j["erle_db"] = std::isnan(erle) ? Json(nullptr) : Json(erle);
    fprintf(report, "%s\n", j.dump(2).c_str());
    return;
  }
  fprintf(report, "echo-cancelled %s with reference %s (%d Hz, %s eraser)\n", o.mic.c_str(), o.ref.c_str(),
         mic.sample_rate, form);
  if (result.latched) {
    fprintf(report, "  alignment: microphone sample n pairs with reference sample n %+d (echo delay %+.1f ms)\n",
            index, -index * 1000.0 / rate);
    if (latched_at >= 0) {
      fprintf(report, "  latched after %.3f s of microphone audio (confidence %.3f)\n", latched_at / rate,
             result.confidence / 32768.0);
    }
  } else {
    fprintf(report, "  not aligned: the output is the microphone signal, delayed and unchanged\n");
  }
  if (!std::isnan(erle)) fprintf(report, "  ERLE %.1f dB\n", erle);
  fprintf(report, "  wrote %s (%zu samples)\n", o.output.c_str(), out.samples.size());
}

void add_echo_cancel_command(CLI::App& app) {
  auto options = std::make_shared<EchoCancelOptions>();
  CLI::App* cmd = app.add_subcommand("echo-cancel", "remove the echo of a reference from a recording");
  cmd->alias("echo");
  cmd->add_option("mic", options->mic, "microphone recording (mono; - for standard input)")
      ->required()->check(audio_input_file());
  cmd->add_option("ref", options->ref, "played reference (mono, same rate)")
      ->required()->check(audio_input_file());
  cmd->add_option("output", options->output, "output 16-bit PCM WAV file (- for standard output)")->required();
  cmd->add_option("--config", options->config,
                  "EchoCancellerConfig: a file from 'voxlet model build', or JSON")
      ->check(CLI::ExistingFile);
  cmd->add_option("--echo", options->echo,
                  "the echo alone, as recorded in MIC: same rate and length (to measure the ERLE)")
      ->check(audio_input_file());
  cmd->add_flag("--json", options->json, "print the results as JSON");
  cmd->callback([options]() { run_echo_cancel(*options); });
}

// Sorts the command between decimate at 10 and endpoint at 40.
static Registrar registrar(20, add_echo_cancel_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
