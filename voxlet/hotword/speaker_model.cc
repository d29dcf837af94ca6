// Speaker models of the deep speaker verifier: creation, clearing, enrollment
// and adaptation, and the serialized form (DeepVerifierSpeakerModel in the
// tagged struct format, version 0).
//
// Adaptation keeps the model the running mean of its utterances' d-vectors:
// after a utterances, m = (v + a m) / (a + 1), truncating toward zero; the
// mean of int8 values stays in int8. The arithmetic is 64-bit so that a
// train_count near the int32 limit from a loaded model cannot overflow.
#define VOXLET_UNIT "voxlet/hotword/speaker_model"

#include <cstring>

#include "voxlet/hotword/deep_verifier.h"
#include "voxlet/math/sqrt.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/writer.h"

namespace voxlet {

namespace {

uint16_t model_magnitude(const int8_t* activations, int32_t length) {
  uint64_t sum = 0;
  for (int32_t j = 0; j < length; ++j) {
    sum += static_cast<uint64_t>(int32_t{activations[j]} * int32_t{activations[j]});
  }
  const uint32_t root = sqrt64(sum);
  return static_cast<uint16_t>(root > UINT16_MAX ? UINT16_MAX : root);
}

}  // namespace

DeepVerifierSpeakerModel* speaker_model_create(const DeepVerifierData* data,
                                               const DeepVerifierState* state, Arena* arena) {
  DeepVerifierSpeakerModel* model = arena_new<DeepVerifierSpeakerModel>(arena);
  if (model == nullptr) return nullptr;
  model->verifier_id = data->id;
  model->dvector_type = data->dvector_type;
  model->activations_size = state->activations_dimension;
  if (!arena_alloc_array_of(static_cast<uint32_t>(round_up_to_8(model->activations_size)),
                            &model->activations, arena)) {
    return nullptr;
  }
  speaker_model_clear(model);
  return model;
}

void speaker_model_clear(DeepVerifierSpeakerModel* model) {
  model->train_count = 0;
  model->magnitude = 1;
  const int32_t length = round_up_to_8(model->activations_size);
  if (length > 0 && model->activations != nullptr) {
    memset(model->activations, 0, static_cast<size_t>(length));
  }
}

void speaker_model_adapt(const DeepVerifierData* data, DeepVerifierState* state,
                         DeepVerifierSpeakerModel* model, float* score) {
  if (state->num_frames > 0) {
    const int32_t length = round_up_to_8(state->activations_dimension);
    deep_verifier_compute_dvector(data, state);
    const int8_t* v = state->activations_work_buffer;
    int8_t* m = model->activations;
    const int64_t a = model->train_count;
    if (a > 0) {
      for (int32_t j = 0; j < length; ++j) {
        m[j] = static_cast<int8_t>((int64_t{v[j]} + a * int64_t{m[j]}) / (a + 1));
      }
      model->train_count = a >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(a + 1);
    } else {
      if (state->activations_dimension > 0) {
        memcpy(m, v, static_cast<size_t>(state->activations_dimension));
      }
      model->train_count = 1;
    }
    model->magnitude = model_magnitude(m, length);
  }
  *score = 1.0f - 1.0f / (static_cast<float>(model->train_count) + 1.0f);
}

uint32_t speaker_model_serialized_size(int32_t activations_size) {
  // Sizing reads no activation bytes, but an array of nonzero length must
  // have a buffer: any non-null pointer serves.
  int8_t placeholder = 0;
  DeepVerifierSpeakerModel model{};
  model.activations_size = activations_size;
  model.activations = &placeholder;
  return serialized_size(&model, 0);
}

uint32_t speaker_model_write(const DeepVerifierSpeakerModel* model, uint8_t* bytes,
                             uint32_t size) {
  ByteSink sink = byte_sink(bytes, size);
  if (!write_struct(model, &sink)) return 0;
  return sink.pos;
}

int speaker_model_read(const uint8_t* bytes, uint32_t size, DeepVerifierSpeakerModel* model) {
  // An empty fixed arena: decoding in place may not allocate.
  Arena guard;
  arena_init_fixed(&guard, nullptr, 0);
  ByteSource source = byte_source(bytes, size);
  int ok = 0;
  read_struct(&source, model, &ok, &guard);
  return ok;
}

}  // namespace voxlet
