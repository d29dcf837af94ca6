// Fuzz target: arbitrary bytes as a serialized speaker model
// (DeepVerifierSpeakerModel), against the demo tone hotword model
// (testdata/hotword/tone_model.bin): decoding in place, the compatibility
// check, loading into a recognizer's slot (which must refuse every model it
// cannot use and leave the slot as it was), scoring a hotword against it,
// adapting it, and saving it back into buffers of every size around its own.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/base/arena.h"
#include "voxlet/hotword/deep_verifier.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"

namespace {

using namespace voxlet;

// The demo model and one recognizer on it, built once.
struct Fixture {
  uint8_t* copy = nullptr;
  LoadedModel* model = nullptr;
  const MicroHotwordData* data = nullptr;
  Arena arena{};
  MicroHotwordState* state = nullptr;
  std::vector<int16_t> hotword;

  Fixture() {
    std::ifstream in(std::string(VOXLET_SOURCE_DIR) + "/testdata/hotword/tone_model.bin",
                     std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (bytes.empty()) return;
    copy = model_copy_alloc(static_cast<uint32_t>(bytes.size()));
    memcpy(copy, bytes.data(), bytes.size());
    android_log::capture_begin();
    model = load_hotword_model(copy, static_cast<uint32_t>(bytes.size()), 16000, 1);
    android_log::capture_end();
    if (model == nullptr) return;
    data = static_cast<const MicroHotwordData*>(model->data);
    arena_init_heap(&arena);
    state = micro_hotword_state_create(data, 2, &arena);
    // 300 ms of silence, 250 ms at 800 Hz, 250 ms at 1600 Hz, 200 ms of silence.
    for (int i = 0; i < 16000; ++i) {
      const double t = i / 16000.0;
      double x = 0.0;
      if (i >= 4800 && i < 8800) x = 8000.0 * std::sin(2.0 * M_PI * 800.0 * t);
      if (i >= 8800 && i < 12800) x = 8000.0 * std::sin(2.0 * M_PI * 1600.0 * t);
      hotword.push_back(static_cast<int16_t>(x));
    }
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // kept for the process's life
  return *f;
}

void exercise_slots(Fixture& f, const uint8_t* bytes, uint32_t n) {
  MicroHotwordState* state = f.state;
  DeepVerifierSpeakerModel& slot = state->speaker_id_models[1];
  const DeepVerifierSpeakerModel before = slot;
  std::vector<int8_t> activations(before.activations,
                                  before.activations + round_up_to_8(before.activations_size));
  const bool compatible = micro_hotword_speaker_model_compatible(f.data, bytes, n);
  const int code = micro_hotword_load_speaker(state, 1, bytes, n);
  if (compatible != (code == kSpeakerOk)) abort();
  if (slot.activations != before.activations || slot.activations_size != before.activations_size) {
    abort();
  }
  if (code != kSpeakerOk) {
    if (slot.train_count != before.train_count || slot.magnitude != before.magnitude ||
        memcmp(slot.activations, activations.data(), activations.size()) != 0) {
      abort();
    }
    return;
  }
  // Score a hotword against the loaded model, adapt it, save it back.
  int32_t pos = 0;
  const int32_t total = static_cast<int32_t>(f.hotword.size());
  while (pos < total) {
    int32_t consumed = 0;
    MicroHotwordResult result;
    micro_hotword_process(state, f.hotword.data() + pos, total - pos, &consumed, &result);
    if (result.verifier_result != nullptr) {
      for (int32_t i = 0; i < result.verifier_result->num_speakers; ++i) {
        const float s = result.verifier_result->speaker_scores[i];
        if (!(s >= 0.0f && s <= 1.0f)) abort();
      }
    }
    if (consumed <= 0) break;
    pos += consumed;
  }
  float score = 0.0f;
  if (micro_hotword_adapt_speaker(state, 1, &score) != kSpeakerOk) abort();
  const uint32_t size = micro_hotword_speaker_model_bytes(f.data);
  std::vector<uint8_t> out(size + 8);
  for (uint32_t s = size - 2; s <= size + 1; ++s) {
    const int saved = micro_hotword_save_speaker(state, 1, out.data(), s);
    if (saved != (s >= size ? kSpeakerOk : kSpeakerBufferTooSmall)) abort();
  }
  micro_hotword_state_reset(state);
  micro_hotword_clear_speaker(state, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > (1u << 16)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  // A copy of exactly the input's size, so that reading past it is caught.
  std::vector<uint8_t> input(bytes, bytes + size);
  android_log::capture_begin();
  DeepVerifierSpeakerModel model{};
  if (speaker_model_read(input.data(), n, &model)) {
    if (model.activations_size > 0 &&
        (reinterpret_cast<const uint8_t*>(model.activations) < input.data() ||
         reinterpret_cast<const uint8_t*>(model.activations) + model.activations_size >
             input.data() + n)) {
      abort();
    }
  }
  Fixture& f = fixture();
  if (f.state != nullptr && f.state->speaker_id_models_size == 2) {
    exercise_slots(f, input.data(), n);
  }
  android_log::capture_end();
  return 0;
}
