// What several subcommands of the voxlet tool share: reading their mono audio
// input and their model files, holding what the library built from them, and
// the first lines of the reports of the commands that run a model over audio
// (endpoint, hotword). Failures are thrown as ToolError.
#ifndef VOXLET_TOOLS_COMMAND_UTIL_H_
#define VOXLET_TOOLS_COMMAND_UTIL_H_

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/wav_io.h"
#include "voxlet/base/arena.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace tool {

// The audio of `path` ("-": standard input), which must have one channel:
// "<path>: <n> channels; <command> takes mono audio (...)" otherwise. A file
// that ends before the audio its header announces is read as far as it goes,
// with a warning on standard error.
Audio read_mono_audio(const std::string& path, const char* command);

// The bytes of the regular file `path` (at most 4 GiB - 1): "cannot read
// <path>: <reason>", "<path>: is a directory" or "<path>: too large" otherwise.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// Writes `size` bytes to `path`: "cannot write <path>: <reason>" otherwise.
void write_file_bytes(const std::string& path, const uint8_t* data, size_t size);

// CLI11 check for an audio input argument: an existing file, or "-" for
// standard input.
CLI::Validator audio_input_file();

// Fails unless "-" (standard input) is among `paths` at most once.
void check_standard_input_once(const std::vector<std::string>& paths);

// What the library logs. The tool keeps the library's messages to itself
// (they are diagnostics, several lines at a time) unless --verbose is given:
// then they go to standard error as they come. Failures name the library's
// first reason in their one line.
void library_log_start(bool verbose);
// The library's messages since the last call (also printed when verbose).
std::string library_log_take();
// The first line of `log` without its line end ("" when empty).
std::string first_line(const std::string& log);
// " (<first line of the library's messages since the last take>)", or "".
std::string library_reason();

// The --model-rate option of a command whose `what` ("model",
// "configuration") was made for one rate, read into *model_rate.
void add_model_rate_option(CLI::App* cmd, int* model_rate, const std::string& what);

// `audio` at the rate a model was made for. Audio at that rate is returned
// as it is; audio at a higher rate goes through the library's decimator, as a
// device's capture path does, and *note says so; audio at a lower rate is
// refused ("<path>: <rate> Hz is below the model's <model_rate> Hz ...").
Audio audio_at_model_rate(const Audio& audio, int model_rate, const std::string& path,
                          std::string* note);

// `in` decimated to `rate` with the library's decimator, fed in blocks of
// `buffer` samples like DecimatingInputStream; *mode, *left (input samples
// that filled no further filter window) and *params describe the run.
struct DecimationRun {
  Audio out;
  uint32_t mode = 0;
  int32_t left = 0;
  int32_t numerator = 0;
  int32_t denominator = 0;
  int32_t halvings = 0;
};
DecimationRun decimate_audio(const Audio& in, int rate, int buffer);

// A model file's bytes in the 16-byte aligned copy the library's loaders take
// (model_copy_alloc; "out of memory" when that fails), and the model loaded
// from it (`loaded`, set by the caller). Releases the model's run-time data
// with ReleaseData, then the model, then the copy.
template <typename Data, void (*ReleaseData)(Data*)>
struct ModelFile {
  explicit ModelFile(const std::vector<uint8_t>& bytes)
      : copy(model_copy_alloc(static_cast<uint32_t>(bytes.size()))),
        size(static_cast<uint32_t>(bytes.size())) {
    if (copy == nullptr) throw ToolError{"out of memory"};
    std::copy(bytes.begin(), bytes.end(), copy);
  }
  ~ModelFile() {
    if (loaded != nullptr) {
      ReleaseData(static_cast<Data*>(loaded->data));
      loaded_model_release(loaded);
    }
    model_copy_free(copy);
  }
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;

  Data* data() const { return static_cast<Data*>(loaded->data); }

  uint8_t* copy;
  uint32_t size;
  LoadedModel* loaded = nullptr;
};

// A processing state in its own heap arena, released with the arena.
template <typename State, void (*ReleaseState)(State*)>
struct StateHolder {
  StateHolder() = default;
  ~StateHolder() {
    ReleaseState(state);
    arena_release(&arena);
  }
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;

  Arena arena{};
  State* state = nullptr;
};

// Model bytes (an id, a phrase) as printable text: the bytes up to the first
// zero byte or `length`, each outside printable ASCII shown as '?'.
std::string printable_text(const uint8_t* bytes, int32_t length);

// The first fields of a JSON report on running model file `model` (whose id
// is `model_id`, "" for none) over the audio of `input`: input, model,
// model_id (when there is one), sample_rate and audio_ms.
nlohmann::ordered_json audio_report_json(const std::string& input, const std::string& model,
                                         const std::string& model_id, const Audio& audio);

// The same as the first words of a text report:
// "<input>: <seconds> s at <rate> Hz, model <model>[ (<model_id>)]".
std::string audio_report_head(const std::string& input, const std::string& model,
                              const std::string& model_id, const Audio& audio);

}  // namespace tool
}  // namespace voxlet

#endif  // VOXLET_TOOLS_COMMAND_UTIL_H_
