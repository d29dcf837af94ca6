// The micro hotword engine's per-recognizer state: creation, reset and
// release.
//
// Shared network-input buffer: when the network input is exactly one feature
// vector that the front end's stacker holds alone (no contexts, no rewind
// history, no patches), the stacker's storage is the network input and the
// copies into it are skipped (each would copy the vector onto itself).
#define VOXLET_UNIT "voxlet/hotword/micro_hotword_state"

#include <cstring>

#include "voxlet/hotword/micro_hotword.h"

namespace voxlet {

namespace {

// The plain struct copy brings over the scalars and sizes, then three pointers are replaced by
// buffers of the copy's own, sized from the model. Their contents are not copied here. The model
// must already be built, because its size fields decide the allocations.
bool alloc_result_copy(const DeepHotwordResult* model, DeepHotwordResult* copy, Arena* arena) {
  *copy = *model;
  // The chain stops at the first failed allocation, and the pointers after it then still refer to
  // the live result. Such a half-made copy is not used, since the caller fails the whole build.
  return arena_alloc_array_of(static_cast<uint32_t>(model->hotword_score_history_size),
                              &copy->hotword_score_history, arena) &&
         (copy->selected_threshold_table_entry = arena_new<ThresholdTableEntryData>(arena)) !=
             nullptr &&
         arena_alloc_array_of(
             static_cast<uint32_t>(model->result_details.frame_firing_indices_size),
             &copy->result_details.frame_firing_indices, arena);
}

// Follows the pattern of alloc_result_copy: scalars are copied, while speaker_scores and
// interval_fired get separate storage sized by the model's num_speakers and num_intervals.
bool alloc_verifier_result_copy(const DeepVerifierResult* model, DeepVerifierResult* copy,
                                Arena* arena) {
  *copy = *model;
  return arena_alloc_array_of(static_cast<uint32_t>(model->num_speakers), &copy->speaker_scores,
                              arena) &&
         arena_alloc_array_of(static_cast<uint32_t>(model->num_intervals), &copy->interval_fired,
                              arena);
}

// A null input description counts as having no patches, so callers can pass the coarse one without
// checking for it first.
bool uses_patches(const FrontendToNNInputData* input) {
  return input != nullptr && input->patch != nullptr;
}

// Builds everything of `state` (zero-filled); false on failure, with the
// networks' states built so far left in place for the release.
bool build(const MicroHotwordData* data, int32_t num_speaker_models, MicroHotwordState* state,
           Arena* arena) {
  // Only the pointer is kept, so the data must outlive the state. Reset and the speaker calls read
  // it through here.
  state->data = data;
  const FrontendToNNInputData* fine_input = data->hotword_frontend_to_nn_input_data;
  const int32_t fine_channels = fine_input->num_nn_input_channels;
  // The smaller count wins: one audio channel with a two-channel network gives 1, and two with two
  // gives 2. The per-channel input size below still divides by the network's own count, so an
  // input of 96 values over two channels gives 48 even when the audio is mono.
  state->num_channels = data->num_channels < fine_channels ? data->num_channels : fine_channels;
  state->stacker_view_size = state->num_channels;
  state->active_channels = state->num_channels;

  state->hotword_state = deep_hotword_state_create(data->hotword_data, arena);
  if (state->hotword_state == nullptr) return false;
  state->nn_state = neural_net_state_alloc(fine_input, data->hotword_nn_data, arena);
  if (state->nn_state == nullptr) return false;
  state->num_nn_outputs = neural_net_num_outputs(data->hotword_nn_data);

  // Speaker parts need both a requested slot and a speaker network; if either is absent, their
  // pointers stay null.
  const bool with_speaker = num_speaker_models > 0 && data->speaker_id_nn_data != nullptr;
  // The networks take turns with one input buffer, so it is sized for the largest. With a fine
  // input of 48 values and a coarse input of 16, it holds 48.
  int32_t size = neural_net_input_size(data->hotword_nn_data);
  if (data->coarse_hotword_nn_data != nullptr) {
    const int32_t coarse = neural_net_input_size(data->coarse_hotword_nn_data);
    if (coarse > size) size = coarse;
  }
  if (with_speaker) {
    const int32_t speaker = neural_net_input_size(data->speaker_id_nn_data);
    if (speaker > size) size = speaker;
  }
  state->nn_input_size = size;
  // The data checked that this fits uint16.
  state->per_channel_nn_input_size = static_cast<uint16_t>(size / fine_channels);

  if (data->coarse_hotword_nn_data != nullptr) {
    state->coarse_hotword_state = deep_hotword_state_create(data->coarse_hotword_data, arena);
    if (state->coarse_hotword_state == nullptr) return false;
    state->coarse_nn_state = neural_net_state_alloc(data->coarse_hotword_frontend_to_nn_input_data,
                                                    data->coarse_hotword_nn_data, arena);
    if (state->coarse_nn_state == nullptr) return false;
    state->coarse_num_nn_outputs = neural_net_num_outputs(data->coarse_hotword_nn_data);
  }
  // Asking for 3 slots without a speaker network leaves 0 here, which makes the slot functions
  // answer kSpeakerBadIndex for every index.
  state->speaker_id_models_size = with_speaker ? num_speaker_models : 0;

  const uint32_t channels = static_cast<uint32_t>(state->num_channels);
  if (!arena_alloc_array_of(channels, &state->frontend_state, arena) ||
      !arena_alloc_array_of(channels, &state->stacker_view, arena)) {
    return false;
  }
  // The front ends must exist before the input buffer is chosen, because the shared case takes its
  // pointer from channel 0's stacker.
  for (int32_t c = 0; c < state->num_channels; ++c) {
    state->frontend_state[c] =
        frontend_state_alloc(data->config.rewind_frames, data->frontend_data, nullptr, arena);
    if (state->frontend_state[c] == nullptr) return false;
  }
  const FrontendData* fe = data->frontend_data;
  const int32_t vector = fe->filterbank_data.num_channels;
  // rewind_frames must also be 0: with history in the ring the window is not
  // the ring's whole storage, and copying it there would overwrite history.
  const bool shared =
      data->config.rewind_frames == 0 && state->nn_input_size == fe->stacker_out_frame_size &&
      fe->stacker_left_context == 0 && fe->stacker_right_context == 0 && vector > 0 &&
      !uses_patches(fine_input) && !uses_patches(data->coarse_hotword_frontend_to_nn_input_data) &&
      !(with_speaker && uses_patches(data->speaker_id_frontend_to_nn_input_data));
  if (shared) {
    // The flag and the alias belong together: micro_hotword_verify skips its copy and reset skips
    // its clearing when the flag is set.
    state->nn_input_shared = 1;
    state->nn_input = state->frontend_state[0]->stacker_cb.data;
  } else if (!arena_alloc_array_of(static_cast<uint32_t>(state->nn_input_size), &state->nn_input,
                                   arena)) {
    return false;
  }

  if (with_speaker) {
    // The verifier state comes first because the creation of each slot's model takes it, and the
    // reported copy reads its sizes from its result.
    state->speaker_id_state = deep_verifier_state_create(
        data->speaker_id_data, neural_net_num_outputs(data->speaker_id_nn_data), num_speaker_models,
        arena);
    if (state->speaker_id_state == nullptr) return false;
    state->speaker_id_nn_state = neural_net_state_alloc(data->speaker_id_frontend_to_nn_input_data,
                                                        data->speaker_id_nn_data, arena);
    if (state->speaker_id_nn_state == nullptr) return false;
    if (!arena_alloc_array_of(static_cast<uint32_t>(num_speaker_models), &state->speaker_id_models,
                              arena)) {
      return false;
    }
    for (int32_t i = 0; i < num_speaker_models; ++i) {
      DeepVerifierSpeakerModel* model =
          speaker_model_create(data->speaker_id_data, state->speaker_id_state, arena);
      if (model == nullptr) return false;
      // Slots lie by value in one array, which scoring receives whole. The struct copy takes over
      // the activations pointer, so the slot uses the buffer made for this model.
      state->speaker_id_models[i] = *model;
    }
    if (!alloc_verifier_result_copy(&state->speaker_id_state->verifier_result,
                                    &state->reported_verifier_result, arena)) {
      return false;
    }
  }

  const int32_t num_hotwords = data->hotword_data->num_hotwords;
  // The reported results have storage apart from the live scorer's, so a detection can still be
  // reported after a second pass has gone on changing the live results.
  if (!arena_alloc_array_of(static_cast<uint32_t>(num_hotwords), &state->reported_hotword_results,
                            arena)) {
    return false;
  }
  for (int32_t h = 0; h < num_hotwords; ++h) {
    if (!alloc_result_copy(&state->hotword_state->hotword_results[h],
                           &state->reported_hotword_results[h], arena)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Zero speaker models is valid and gives a recognizer without verification; a negative count is
// refused. The returned state has already been reset and is ready for audio.
MicroHotwordState* micro_hotword_state_create(const MicroHotwordData* data,
                                              int32_t num_speaker_models, Arena* arena) {
  if (num_speaker_models < 0) return nullptr;
  MicroHotwordState* state = arena_new<MicroHotwordState>(arena);
  if (state == nullptr) return nullptr;
  if (!build(data, num_speaker_models, state, arena)) {
    // A build that stopped early may have made some network states, which need this explicit
    // release. Those not reached are still null from the zero fill.
    micro_hotword_state_release(state);
    return nullptr;
  }
  micro_hotword_state_reset(state);
  return state;
}

// Releases the network states only. The state struct and its arrays were allocated from the arena
// and are not freed here.
void micro_hotword_state_release(MicroHotwordState* state) {
  if (state == nullptr) return;
  neural_net_state_release(state->nn_state);
  neural_net_state_release(state->coarse_nn_state);
  neural_net_state_release(state->speaker_id_nn_state);
}

// Returns the stream, scorers and networks to their start but keeps the enrolled speaker models
// and the catch-up callback. It needs a fully built state, since the fine scorer and network are
// used without a null check.
void micro_hotword_state_reset(MicroHotwordState* state) {
  const MicroHotwordData* data = state->data;
  for (int32_t c = 0; c < state->num_channels; ++c) {
    frontend_state_reset(data->frontend_data, state->frontend_state[c]);
  }
  // A shared input is channel 0's stacker storage and is left to the front end's reset above.
  if (!state->nn_input_shared && state->nn_input_size > 0) {
    memset(state->nn_input, 0, sizeof(int16_t) * static_cast<size_t>(state->nn_input_size));
  }
  state->samples_to_process_before_timeout = data->auto_off_timeout_samples;
  deep_hotword_state_reset(state->hotword_state);
  neural_net_state_reset(state->nn_state);
  // The value -1 stands for none, because 0 is itself a valid index.
  state->fine_fired_index = -1;
  state->coarse_fired = 0;
  state->coarse_frame_index = -1;
  state->coarse_pad_remaining = 0;
  // Build succeeds only with the coarse scorer and network state both present or both absent, so
  // one check covers the two. The speaker pair below works alike.
  if (state->coarse_hotword_state != nullptr) {
    deep_hotword_state_reset(state->coarse_hotword_state);
    neural_net_state_reset(state->coarse_nn_state);
  }
  if (state->speaker_id_state != nullptr) {
    deep_verifier_state_reset(state->speaker_id_state);
    neural_net_state_reset(state->speaker_id_nn_state);
  }
  // Enrollment mode lasts only until the next reset, so a caller has to set it after resetting,
  // not before.
  state->enrollment_mode = 0;
  // The stacker views are rebuilt before every use; clearing them keeps no
  // reference to an earlier window.
  if (state->stacker_view_size > 0) {
    memset(state->stacker_view, 0,
           sizeof(StackerView) * static_cast<size_t>(state->stacker_view_size));
  }
}

// The flag is stored as given and touches no other state, so it can be changed between blocks of
// audio.
void micro_hotword_set_enrollment_mode(MicroHotwordState* state, int32_t flag) {
  state->enrollment_mode = flag;
}

}  // namespace voxlet
