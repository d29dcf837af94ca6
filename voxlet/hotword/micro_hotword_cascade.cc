// The micro hotword cascade: one processing step of the coarse and fine
// stages, the catch-up by rewinding and replaying the front ends' history,
// the final decision, and the feeding of sample blocks with the second pass.
//
// A stage step cuts its network input from the front ends' current stacked
// windows (slice k of a multi-channel input from audio channel k modulo the
// processed channels), evaluates the network once per window and hands every
// output to the stage's scorer, stopping at the first detection. A stage
// whose network produced no output in the step reports its previous results
// again as a detection while it is pending (coarse: fired in the previous
// step; fine: a detection not yet ended by the episode's end).
#define VOXLET_UNIT "voxlet/hotword/micro_hotword_cascade"

#include <cstring>

#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

namespace {

struct Stage {
  const DeepHotwordData* scorer_data;
  DeepHotwordState* scorer_state;
  const NeuralNetData* nn_data;
  NeuralNetState* nn_state;
  const FrontendToNNInputData* input;
};

Stage fine_stage(MicroHotwordState* state) {
  const MicroHotwordData* d = state->data;
  return Stage{d->hotword_data, state->hotword_state, d->hotword_nn_data, state->nn_state,
               d->hotword_frontend_to_nn_input_data};
}

Stage coarse_stage(MicroHotwordState* state) {
  const MicroHotwordData* d = state->data;
  return Stage{d->coarse_hotword_data, state->coarse_hotword_state, d->coarse_hotword_nn_data,
               state->coarse_nn_state, d->coarse_hotword_frontend_to_nn_input_data};
}

bool has_coarse_stage(const MicroHotwordState* state) {
  return state->data->coarse_hotword_nn_data != nullptr && state->coarse_hotword_state != nullptr;
}

int64_t frame_index0(const MicroHotwordState* state) {
  return state->frontend_state[0]->frame_index;
}

void set_clock(const MicroHotwordState* state, int code) {
  if (state->data->set_clock_fn != nullptr)
    state->data->set_clock_fn(code, state->data->clock_data);
}

// One stage for one processing step; true when it fired.
bool run_stage(MicroHotwordState* state, const Stage& stage, bool pending) {
  const MicroHotwordData* data = state->data;
  stage.scorer_state->enrollment_mode = state->enrollment_mode;
  for (int32_t c = 0; c < state->num_channels; ++c) {
    stacker_view_init(&state->stacker_view[c], stage.input, data->frontend_data,
                      state->frontend_state[c], 0);
  }
  const int32_t slices = stage.input->num_nn_input_channels;
  const int64_t frame_index = frame_index0(state);
  bool produced = false;
  const int32_t windows = state->stacker_view[0].total_frames;
  for (int32_t i = 0; i < windows; ++i) {
    if (!state->nn_input_shared) {
      for (int32_t k = 0; k < slices; ++k) {
        stacker_view_copy(
            &state->stacker_view[k % state->num_channels], i,
            state->nn_input + static_cast<size_t>(k) * state->per_channel_nn_input_size);
      }
    }
    const uint16_t* posteriors =
        neural_net_evaluate(state->nn_input, stage.nn_data, stage.nn_state);
    if (posteriors == nullptr) continue;
    produced = true;
    int32_t num_results;
    DeepHotwordResult* results;
    int32_t* offsets;
    if (deep_hotword_process_posteriors(posteriors, frame_index, stage.scorer_data,
                                        stage.scorer_state, &num_results, &results, &offsets)) {
      return true;
    }
  }
  return !produced && pending;
}

// The fine stage, with the powers of its detections, written into `result`.
bool run_fine(MicroHotwordState* state, MicroHotwordResult* result) {
  const bool fired = run_stage(state, fine_stage(state), state->fine_fired_index != -1);
  int32_t num_results;
  DeepHotwordResult* results;
  int32_t* offsets;
  deep_hotword_get_results(state->data->hotword_data, state->hotword_state, &num_results, &results,
                           &offsets);
  if (fired) {
    state->fine_fired_index = frame_index0(state);
    for (int32_t h = 0; h < num_results; ++h) {
      if (results[h].fired) {
        frontend_signal_power(offsets[h], state->data->frontend_data, state->frontend_state[0],
                              &results[h].hotword_power, &results[h].background_power);
      } else {
        results[h].hotword_power = 0.0f;
        results[h].background_power = 0.0f;
      }
    }
  }
  result->hotword_fired = fired ? 1 : 0;
  result->hotword_results = results;
  result->num_hotword_results = num_results;
  return fired;
}

// Accepts or drops the step's fine detection; true when the step reports one.
bool final_decision(const MicroHotwordState* state, MicroHotwordResult* result) {
  if (result->hotword_results == nullptr) return false;
  bool confident = false;
  bool low = false;
  for (int32_t h = 0; h < result->num_hotword_results; ++h) {
    const DeepHotwordResult& r = result->hotword_results[h];
    if (!r.fired) continue;
    if (r.low_confidence) {
      low = true;
    } else {
      confident = true;
    }
  }
  if (confident) return true;
  const bool verified =
      result->verifier_result != nullptr && result->verifier_result->speaker_detected;
  if (low && (verified || state->enrollment_mode != 0)) {
    result->hotword_fired = 1;
    return true;
  }
  result->hotword_fired = 0;
  for (int32_t h = 0; h < result->num_hotword_results; ++h) result->hotword_results[h].fired = 0;
  return false;
}

bool live_fine(MicroHotwordState* state, MicroHotwordResult* result) {
  if (run_fine(state, result)) micro_hotword_verify(state, result, 0);
  return final_decision(state, result);
}

// The fine stage replays the history the front ends still hold, up to the
// current step (the step at which the coarse stage fired).
bool catch_up(MicroHotwordState* state, MicroHotwordResult* result) {
  const MicroHotwordData* data = state->data;
  set_clock(state, kClockCatchUpStarts);
  for (int32_t c = 0; c < state->active_channels; ++c) {
    frontend_rewind(data->frontend_data, state->frontend_state[c]);
  }
  bool last_fired = false;
  if (state->coarse_frame_index >= frame_index0(state)) {
    for (;;) {
      // The windows replayed are in the rings already; a ring that cannot
      // supply one (which rewinding never causes) ends the replay.
      if (!frontend_compute_channels(data->frontend_data, state->frontend_state,
                                     state->active_channels)) {
        break;
      }
      last_fired = run_fine(state, result);
      if (state->fine_catch_up_callback != nullptr) {
        state->fine_catch_up_callback(state->fine_catch_up_callback_state);
      }
      if (frame_index0(state) >= state->coarse_frame_index) break;
      for (int32_t c = 0; c < state->active_channels; ++c) {
        frontend_advance(data->frontend_data, state->frontend_state[c]);
      }
    }
  }
  set_clock(state, kClockCatchUpEnds);
  if (last_fired) micro_hotword_verify(state, result, 0);
  return final_decision(state, result);
}

// One processing step; true when it reports an accepted detection.
bool cascade_step(MicroHotwordState* state, MicroHotwordResult* result) {
  if (!has_coarse_stage(state)) return live_fine(state, result);
  state->coarse_frame_index = frame_index0(state);
  const bool was_fired = state->coarse_fired != 0;
  const bool fired = run_stage(state, coarse_stage(state), was_fired);
  state->coarse_fired = fired ? 1 : 0;
  if (fired) {
    state->coarse_pad_remaining = state->data->config.coarse_pad_frames;
    return was_fired ? live_fine(state, result) : catch_up(state, result);
  }
  if (!was_fired) return false;
  if (state->coarse_pad_remaining >= 1) {
    state->coarse_fired = 1;
    --state->coarse_pad_remaining;
    return live_fine(state, result);
  }
  // The coarse episode ends.
  state->fine_fired_index = -1;
  neural_net_state_reset(state->nn_state);
  deep_hotword_state_reset(state->hotword_state);
  set_clock(state, kClockBackToCoarse);
  return false;
}

void clear_result(MicroHotwordResult* result) {
  result->hotword_fired = 0;
  result->hotword_results = nullptr;
  result->num_hotword_results = 0;
  result->verifier_result = nullptr;
  result->timed_out = 0;
}

// One pass over n samples of `active` channels; returns the samples used.
int32_t feed(MicroHotwordState* state, const int16_t* const* channels, int32_t active,
             int32_t offset, int32_t n, MicroHotwordResult* result) {
  const MicroHotwordData* data = state->data;
  const FrontendData* fe = data->frontend_data;
  clear_result(result);
  state->active_channels = active;
  int32_t consumed = 0;
  bool stop = false;
  while (consumed < n && !stop) {
    int32_t accepted = 0;
    for (int32_t c = 0; c < active; ++c) {
      accepted = frontend_feed(channels[c] + offset + consumed, n - consumed, fe,
                               state->frontend_state[c]);
    }
    consumed += accepted;
    bool stepped = false;
    while (frontend_compute_channels(fe, state->frontend_state, active)) {
      stepped = true;
      const bool detected = cascade_step(state, result);
      for (int32_t c = 0; c < active; ++c) frontend_advance(fe, state->frontend_state[c]);
      if (detected) {
        stop = true;
        break;
      }
    }
    // A front end that neither takes samples nor makes progress cannot be
    // fed further in this call.
    if (accepted == 0 && !stepped) break;
  }
  if (data->auto_off_timeout_samples != 0) {
    state->samples_to_process_before_timeout =
        wrapping_sub_i32(state->samples_to_process_before_timeout, consumed);
    if (state->samples_to_process_before_timeout <= 0 && !result->hotword_fired) {
      result->timed_out = 1;
      state->samples_to_process_before_timeout = data->auto_off_timeout_samples;
    }
  }
  return consumed;
}

void copy_hotword_result(const DeepHotwordResult& from, DeepHotwordResult* to) {
  uint16_t* history = to->hotword_score_history;
  ThresholdTableEntryData* entry = to->selected_threshold_table_entry;
  int64_t* firing = to->result_details.frame_firing_indices;
  *to = from;
  to->hotword_score_history = history;
  to->selected_threshold_table_entry = entry;
  to->result_details.frame_firing_indices = firing;
  if (from.hotword_score_history_size > 0) {
    memcpy(history, from.hotword_score_history,
           sizeof(uint16_t) * static_cast<size_t>(from.hotword_score_history_size));
  }
  *entry = *from.selected_threshold_table_entry;
  if (from.result_details.frame_firing_indices_size > 0) {
    memcpy(firing, from.result_details.frame_firing_indices,
           sizeof(int64_t) * static_cast<size_t>(from.result_details.frame_firing_indices_size));
  }
}

void copy_verifier_result(const DeepVerifierResult& from, DeepVerifierResult* to) {
  float* scores = to->speaker_scores;
  ConfidenceIntervalResult* intervals = to->interval_fired;
  *to = from;
  to->speaker_scores = scores;
  to->interval_fired = intervals;
  if (from.num_speakers > 0) {
    memcpy(scores, from.speaker_scores, sizeof(float) * static_cast<size_t>(from.num_speakers));
  }
  if (from.num_intervals > 0) {
    memcpy(intervals, from.interval_fired,
           sizeof(ConfidenceIntervalResult) * static_cast<size_t>(from.num_intervals));
  }
}

// Points the result at copies of what it reports, so that further processing
// leaves it as the first pass left it.
void keep_reported(MicroHotwordState* state, MicroHotwordResult* result) {
  if (result->hotword_results != nullptr) {
    for (int32_t h = 0; h < result->num_hotword_results; ++h) {
      copy_hotword_result(result->hotword_results[h], &state->reported_hotword_results[h]);
    }
    result->hotword_results = state->reported_hotword_results;
  }
  if (result->verifier_result != nullptr) {
    copy_verifier_result(*result->verifier_result, &state->reported_verifier_result);
    result->verifier_result = &state->reported_verifier_result;
  }
}

void process(MicroHotwordState* state, const int16_t* const* channels, int32_t active,
             int32_t offset, int32_t n, int32_t* consumed, MicroHotwordResult* result) {
  if (n < 0) n = 0;
  int32_t used = feed(state, channels, active, offset, n, result);
  const int32_t ideal = micro_hotword_ideal_buffer_samples(state->data);
  if (n >= ideal && used < ideal) {
    keep_reported(state, result);
    MicroHotwordResult scratch;
    used += feed(state, channels, active, offset + used, ideal - used, &scratch);
  }
  *consumed = used;
}

}  // namespace

void micro_hotword_process(MicroHotwordState* state, const int16_t* samples, int32_t n,
                           int32_t* consumed, MicroHotwordResult* result) {
  const int16_t* const channels[1] = {samples};
  process(state, channels, 1, 0, n, consumed, result);
}

void micro_hotword_process_multichannel(MicroHotwordState* state, const int16_t* const* channels,
                                        int32_t offset, int32_t n, int32_t* consumed,
                                        MicroHotwordResult* result) {
  process(state, channels, state->num_channels, offset, n, consumed, result);
}

}  // namespace voxlet
