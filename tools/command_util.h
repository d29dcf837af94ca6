// What several subcommands of the voxlet tool share: reading their mono audio
// input and their model files, holding what the library built from them, and
// the first lines of the reports of the commands that run a model over audio
// (endpoint, hotword). Failures are thrown as ToolError.
#ifndef VOXLET_TOOLS_COMMAND_UTIL_H_
#define VOXLET_TOOLS_COMMAND_UTIL_H_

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

// The audio of `path`, which must have one channel: "<path>: <n> channels;
// <command> takes mono audio (...)" otherwise.
Audio read_mono_audio(const std::string& path, const char* command);

// The bytes of `path` (at most 4 GiB - 1): "cannot read <path>" or
// "<path>: too large" otherwise.
std::vector<uint8_t> read_file_bytes(const std::string& path);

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
