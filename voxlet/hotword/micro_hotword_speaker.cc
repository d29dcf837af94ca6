// Speaker verification in the micro hotword engine: the verification run
// over the windows of the last detection, and the recognizer's speaker slots
// (adapt, load, save, clear) with their result codes.
//
// A slot owns an activations buffer of the speaker network's output count
// rounded up to 8 bytes. A model is loaded into a slot only when its
// activation count is exactly that output count, so no slot ever refers to
// or copies past either buffer.
#define VOXLET_UNIT "voxlet/hotword/micro_hotword_speaker"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/hotword/micro_hotword.h"

namespace voxlet {

namespace {

bool valid_index(const MicroHotwordState* state, int32_t index) {
  return index >= 0 && index < state->speaker_id_models_size;
}

// Whether a decoded model belongs to this model's verifier and network.
bool matches_verifier(const MicroHotwordData* data, const DeepVerifierSpeakerModel& model) {
  if (data->speaker_id_data == nullptr || data->speaker_id_nn_data == nullptr) return false;
  if (model.verifier_id != data->speaker_id_data->id ||
      model.dvector_type != data->speaker_id_data->dvector_type) {
    return false;
  }
  if (model.activations_size != neural_net_num_outputs(data->speaker_id_nn_data)) {
    log_message("Speaker model has %d activations, the speaker network %d outputs.\n",
                model.activations_size, neural_net_num_outputs(data->speaker_id_nn_data));
    return false;
  }
  if (model.train_count < 0) {
    log_message("Speaker model has a negative train_count %d.\n", model.train_count);
    return false;
  }
  return true;
}

}  // namespace

void micro_hotword_verify(MicroHotwordState* state, MicroHotwordResult* result, int32_t lookback) {
  DeepVerifierState* verifier = state->speaker_id_state;
  if (verifier == nullptr) return;
  const MicroHotwordData* data = state->data;
  const int32_t offset = data->speaker_id_data->offset_from_last_hotword_target_for_rewind;
  if (offset >= 0) {
    // The first detected hotword (the first one when none is).
    const DeepHotwordState* fine = state->hotword_state;
    const DeepHotwordResult* chosen = &fine->hotword_results[0];
    for (int32_t h = 0; h < fine->num_hotwords; ++h) {
      if (fine->hotword_results[h].fired) {
        chosen = &fine->hotword_results[h];
        break;
      }
    }
    // The data keeps offset below frame_firing_indices_size.
    const ResultDetails& details = chosen->result_details;
    const int64_t firing =
        details.frame_firing_indices[details.frame_firing_indices_size - 1 - offset];
    const uint32_t frames =
        static_cast<uint32_t>(static_cast<uint64_t>(state->frontend_state[0]->frame_index)) -
        static_cast<uint32_t>(static_cast<uint64_t>(firing));
    lookback = static_cast<int32_t>(static_cast<uint32_t>(lookback) + frames);
  }
  deep_verifier_state_reset(verifier);
  StackerView* view = &state->stacker_view[0];
  stacker_view_init(view, data->speaker_id_frontend_to_nn_input_data, data->frontend_data,
                    state->frontend_state[0], lookback);
  for (int32_t i = 0; i < view->total_frames; ++i) {
    if (!state->nn_input_shared) stacker_view_copy(view, i, state->nn_input);
    const uint16_t* output =
        neural_net_evaluate(state->nn_input, data->speaker_id_nn_data, state->speaker_id_nn_state);
    // A window that produces no output adds nothing to the d-vector.
    if (output != nullptr) deep_verifier_accumulate(output, data->speaker_id_data, verifier);
  }
  if (state->speaker_id_models_size > 0) {
    deep_verifier_score(data->speaker_id_data, state->speaker_id_models, verifier);
    if (result != nullptr) result->verifier_result = &verifier->verifier_result;
  }
  neural_net_state_reset(state->speaker_id_nn_state);
}

int micro_hotword_adapt_speaker(MicroHotwordState* state, int32_t index, float* score) {
  if (!valid_index(state, index)) return kSpeakerBadIndex;
  micro_hotword_verify(state, nullptr, state->data->frontend_data->stacker_step);
  speaker_model_adapt(state->data->speaker_id_data, state->speaker_id_state,
                      &state->speaker_id_models[index], score);
  return kSpeakerOk;
}

int micro_hotword_load_speaker(MicroHotwordState* state, int32_t index, const uint8_t* bytes,
                               uint32_t size) {
  if (!valid_index(state, index)) return kSpeakerBadIndex;
  DeepVerifierSpeakerModel* slot = &state->speaker_id_models[index];
  DeepVerifierSpeakerModel read{};
  if (bytes == nullptr || !speaker_model_read(bytes, size, &read) ||
      !matches_verifier(state->data, read)) {
    return kSpeakerInvalidModel;
  }
  // The slot keeps its own buffer; the read activations point into `bytes`.
  if (slot->activations_size > 0) {
    memcpy(slot->activations, read.activations, static_cast<size_t>(slot->activations_size));
  }
  slot->verifier_id = read.verifier_id;
  slot->magnitude = read.magnitude;
  slot->train_count = read.train_count;
  slot->dvector_type = read.dvector_type;
  return kSpeakerOk;
}

int micro_hotword_save_speaker(MicroHotwordState* state, int32_t index, uint8_t* bytes,
                               uint32_t size) {
  if (!valid_index(state, index)) return kSpeakerBadIndex;
  if (bytes == nullptr || speaker_model_write(&state->speaker_id_models[index], bytes, size) == 0) {
    return kSpeakerBufferTooSmall;
  }
  return kSpeakerOk;
}

int micro_hotword_clear_speaker(MicroHotwordState* state, int32_t index) {
  if (!valid_index(state, index)) return kSpeakerBadIndex;
  speaker_model_clear(&state->speaker_id_models[index]);
  return kSpeakerOk;
}

uint32_t micro_hotword_speaker_model_bytes(const MicroHotwordData* data) {
  if (data->speaker_id_nn_data == nullptr) return 0;
  return speaker_model_serialized_size(neural_net_num_outputs(data->speaker_id_nn_data));
}

bool micro_hotword_speaker_model_compatible(const MicroHotwordData* data, const uint8_t* bytes,
                                            uint32_t size) {
  if (bytes == nullptr || data->speaker_id_data == nullptr || data->speaker_id_nn_data == nullptr) {
    return false;
  }
  DeepVerifierSpeakerModel read{};
  return speaker_model_read(bytes, size, &read) && matches_verifier(data, read);
}

}  // namespace voxlet
