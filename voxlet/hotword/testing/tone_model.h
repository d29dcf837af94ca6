// Test helper: the demo tone hotword model (testdata/hotword/tone_model.bin),
// decoded into a MicroHotwordDataFile that a test may change before building
// the run-time data from it, and a recognizer that records what a host sees.
//
//   ToneModel m;                                // decoded; m.file is editable
//   m.file.config.rewind_frames = 0;
//   MicroHotwordData* data = m.build();         // null after logging on failure
//   Recognizer r(data, /*speaker_slots=*/1);
//   std::vector<Detection> found = r.run(audio.samples, /*chunk=*/160);
#ifndef VOXLET_HOTWORD_TESTING_TONE_MODEL_H_
#define VOXLET_HOTWORD_TESTING_TONE_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/model_files.h"
#include "voxlet/structs/reader.h"

namespace voxlet {
namespace testing {

inline std::string tone_model_path() {
  return std::string(VOXLET_SOURCE_DIR) + "/testdata/hotword/tone_model.bin";
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

class ToneModel {
 public:
  MicroHotwordDataFile file{};
  bool decoded = false;
  std::vector<uint8_t> bytes;

  ToneModel() {
    arena_init_heap(&arena_);
    bytes = read_bytes(tone_model_path());
    copy_ = model_copy_alloc(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) memcpy(copy_, bytes.data(), bytes.size());
    ByteSource source{copy_, static_cast<uint32_t>(bytes.size()), 0};
    int ok = 0;
    read_struct(&source, &file, &ok, &arena_);
    decoded = ok == 1;
  }
  ~ToneModel() {
    for (MicroHotwordData* d : built_) micro_hotword_data_release(d);
    arena_release(&arena_);
    model_copy_free(copy_);
  }
  ToneModel(const ToneModel&) = delete;
  ToneModel& operator=(const ToneModel&) = delete;

  // The run-time data of the (edited) file, as the loader builds it; or, with
  // params, through micro_hotword_data_init with those parameters.
  MicroHotwordData* build(int32_t num_channels = 1) {
    MicroHotwordData* d = micro_hotword_data_from_file(&file, 16000, num_channels, &arena_);
    if (d != nullptr) built_.push_back(d);
    return d;
  }
  MicroHotwordData* build_with(const MicroHotwordParams& params, int32_t num_channels = 1) {
    MicroHotwordData* d = micro_hotword_data_init(
        &params, num_channels, &file.config, file.hotword_nn_config,
        file.coarse_hotword_nn_config, file.speaker_id_nn_config, &arena_);
    if (d != nullptr) built_.push_back(d);
    return d;
  }
  Arena* arena() { return &arena_; }

 private:
  Arena arena_;
  uint8_t* copy_ = nullptr;
  std::vector<MicroHotwordData*> built_;
};

// One accepted detection as a host sees it.
struct Detection {
  int64_t frame_index;  // channel 0's frame counter after the call
  int64_t samples;      // samples consumed up to and including the call
  int32_t score;
  int32_t low_confidence;
  int64_t start_time_ms;
  int64_t end_time_ms;
  int64_t firing0;  // frame at which target position 0 peaked
  bool verified;    // a verifier result came with it
  int32_t best_speaker;
  int32_t speaker_detected;
};

class Recognizer {
 public:
  MicroHotwordState* state = nullptr;

  Recognizer(const MicroHotwordData* data, int32_t speaker_slots) {
    arena_init_heap(&arena_);
    state = micro_hotword_state_create(data, speaker_slots, &arena_);
  }
  ~Recognizer() {
    micro_hotword_state_release(state);
    arena_release(&arena_);
  }
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // What run() does after an accepted detection.
  enum After {
    kReset,     // resets the recognizer, as a host that hands off to speech recognition
    kStop,      // stops feeding (the state stays at the detection)
    kContinue,  // goes on feeding
  };

  // Feeds `audio` in chunks (what a call does not consume is offered again
  // first) and records every accepted detection.
  std::vector<Detection> run(const std::vector<int16_t>& audio, int32_t chunk,
                             After after = kReset) {
    std::vector<Detection> found;
    size_t pos = 0;
    while (pos < audio.size()) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(chunk, audio.size() - pos));
      int32_t consumed = 0;
      MicroHotwordResult result;
      micro_hotword_process(state, audio.data() + pos, n, &consumed, &result);
      pos += static_cast<size_t>(consumed);
      total_ += consumed;
      if (result.hotword_fired) {
        const DeepHotwordResult& h = result.hotword_results[0];
        Detection d{state->frontend_state[0]->frame_index,
                    total_,
                    h.int_score,
                    h.low_confidence,
                    h.start_time_ms,
                    h.end_time_ms,
                    h.result_details.frame_firing_indices[0],
                    result.verifier_result != nullptr,
                    result.verifier_result ? result.verifier_result->best_speaker : -1,
                    result.verifier_result ? result.verifier_result->speaker_detected : 0};
        found.push_back(d);
        if (after == kStop) break;
        if (after == kReset) micro_hotword_state_reset(state);
      }
      if (consumed == 0 && !result.hotword_fired) break;
    }
    return found;
  }

 private:
  Arena arena_;
  int64_t total_ = 0;
};

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_HOTWORD_TESTING_TONE_MODEL_H_
