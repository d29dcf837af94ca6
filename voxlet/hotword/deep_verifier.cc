// The deep speaker verifier: data, state, accumulation of the speaker
// network's outputs, the d-vector and the Q8 cosine scoring.
//
// Overflow bounds: d-vector and model elements are int8, so each product is
// at most 2^14 in magnitude; dot products and squared norms are summed in
// int64 and the similarity's numerator and denominator are formed in uint64,
// which no activation count reachable in 32 bits can overflow.
#define VOXLET_UNIT "voxlet/hotword/deep_verifier"

#include "voxlet/hotword/deep_verifier.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/hotword/thresholds.h"
#include "voxlet/math/sqrt.h"

namespace voxlet {

namespace {

// The low 8 bits of v as a two's-complement value.
int8_t low_i8(int32_t v) {
  // Going through uint32_t gives a negative v defined bits to mask. For v = 150 the low byte is
  // 0x96, so the result is 150 - 256 = -106; for v = -3 it is 253, which maps back to -3.
  const uint32_t low = static_cast<uint32_t>(v) & 0xFFu;
  return static_cast<int8_t>(low >= 0x80u ? static_cast<int32_t>(low) - 0x100
                                          : static_cast<int32_t>(low));
}

float q8_to_float(uint16_t v) { return static_cast<float>(v) / 256.0f; }

}  // namespace

// Reads the accumulator without changing it, so it can run again on the same state. The padding
// comes out as zero because accumulation stops at activations_dimension and reset cleared the
// rest.
void deep_verifier_compute_dvector(const DeepVerifierData* data, DeepVerifierState* state) {
  const int32_t length = round_up_to_8(state->activations_dimension);
  const int32_t frames = state->num_frames;
  for (int32_t i = 0; i < length; ++i) {
    const int32_t sum = state->activations_sum[i];
    // The average is taken before the cut to 8 bits, and the divisor is why num_frames must not be
    // 0. The other two types store a single output value per element, so they skip the division.
    state->activations_work_buffer[i] =
        low_i8(data->dvector_type == kDvectorAverage ? sum / frames : sum);
  }
}

// Every check on the config comes before the first allocation, so a refused config takes nothing
// from the arena.
DeepVerifierData* deep_verifier_data_init(const DeepVerifierConfig* config, Arena* arena) {
  // deep_verifier_accumulate treats whatever is neither average nor maximum as last, so an unknown
  // type has to be stopped here.
  if (config->dvector_type != kDvectorAverage && config->dvector_type != kDvectorMaximum &&
      config->dvector_type != kDvectorLast) {
    log_message("Invalid dvector type: %d\n", config->dvector_type);
    return nullptr;
  }
  if (config->offset_from_last_hotword_target_for_rewind < -1) return nullptr;
  if (config->num_intervals < 0 || (config->num_intervals > 0 && config->intervals == nullptr)) {
    log_message("Speaker verifier has %d confidence intervals without their records.\n",
                config->num_intervals);
    return nullptr;
  }
  DeepVerifierData* data = arena_new<DeepVerifierData>(arena);
  if (data == nullptr) return nullptr;
  data->id = config->id;
  data->dvector_type = config->dvector_type;
  // Only the low 8 bits are kept, so -1 is stored as 255.
  data->max_voice_unlock_impostor_attempts = static_cast<uint8_t>(
      static_cast<uint32_t>(config->max_voice_unlock_impostor_attempts) & 0xFFu);
  data->num_intervals = config->num_intervals;
  // Converting once here lets scoring compare plain integers. The fraction is dropped: 0.7 x 256 =
  // 179.2 is stored as 179.
  data->threshold = threshold_to_q8(config->threshold);
  data->adaptation_threshold = threshold_to_q8(config->adaptation_threshold);
  data->authentication_threshold = threshold_to_q8(config->authentication_threshold);
  if (!arena_alloc_array_of(static_cast<uint32_t>(data->num_intervals), &data->intervals, arena)) {
    return nullptr;
  }
  for (int32_t i = 0; i < data->num_intervals; ++i) {
    // The records are copied field by field, so the data keeps no pointer into config->intervals.
    data->intervals[i].label = config->intervals[i].label;
    data->intervals[i].left_boundary_inclusive =
        threshold_to_q8(config->intervals[i].left_boundary_inclusive);
    data->intervals[i].right_boundary_exclusive =
        threshold_to_q8(config->intervals[i].right_boundary_exclusive);
  }
  data->offset_from_last_hotword_target_for_rewind =
      config->offset_from_last_hotword_target_for_rewind;
  return data;
}

DeepVerifierState* deep_verifier_state_create(const DeepVerifierData* data,
                                              int32_t activations_dimension, int32_t num_speakers,
                                              Arena* arena) {
  // INT32_MAX - 7 is itself a multiple of 8 and the largest one an int32_t can hold. One more
  // would round up to 2^31 and no longer fit.
  if (activations_dimension < 0 || activations_dimension > INT32_MAX - 7 || num_speakers < 0) {
    return nullptr;
  }
  DeepVerifierState* state = arena_new<DeepVerifierState>(arena);
  if (state == nullptr) return nullptr;
  state->speakers_size = num_speakers;
  state->activations_dimension = activations_dimension;
  const uint32_t padded = static_cast<uint32_t>(round_up_to_8(activations_dimension));
  DeepVerifierResult* result = &state->verifier_result;
  result->num_speakers = num_speakers;
  result->num_intervals = data->num_intervals;
  if (!arena_alloc_array_of(padded, &state->activations_sum, arena) ||
      !arena_alloc_array_of(padded, &state->activations_work_buffer, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(num_speakers), &result->speaker_scores, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(data->num_intervals), &result->interval_fired,
                            arena)) {
    return nullptr;
  }
  // Labels and boundaries are fixed for the life of the state; reset and scoring write only the
  // fired flags. The floats are the rounded Q8 values, so a configured 0.7 is reported as 179 /
  // 256.
  for (int32_t i = 0; i < data->num_intervals; ++i) {
    result->interval_fired[i].label = data->intervals[i].label;
    result->interval_fired[i].left = q8_to_float(data->intervals[i].left_boundary_inclusive);
    result->interval_fired[i].right = q8_to_float(data->intervals[i].right_boundary_exclusive);
  }
  result->threshold = q8_to_float(data->threshold);
  result->adaptation_threshold = q8_to_float(data->adaptation_threshold);
  result->authentication_threshold = q8_to_float(data->authentication_threshold);
  // Must come last: reset writes through all four arrays and takes their lengths from the counts
  // set above.
  deep_verifier_state_reset(state);
  return state;
}

// Clears what one utterance leaves behind and keeps the sizes, thresholds, labels and boundaries.
// Call it between utterances, or the next outputs are folded into the old ones.
void deep_verifier_state_reset(DeepVerifierState* state) {
  const size_t padded = static_cast<size_t>(round_up_to_8(state->activations_dimension));
  if (padded > 0) {
    memset(state->activations_sum, 0, padded * sizeof(int16_t));
    memset(state->activations_work_buffer, 0, padded);
  }
  state->num_frames = 0;
  DeepVerifierResult* result = &state->verifier_result;
  // Scoring writes best_speaker only when it meets a trained model, so the "none" value has to be
  // set here.
  result->best_speaker = -1;
  result->speaker_detected = 0;
  result->should_adapt = 0;
  result->authenticated = 0;
  for (int32_t i = 0; i < result->num_speakers; ++i) result->speaker_scores[i] = 0.0f;
  for (int32_t i = 0; i < result->num_intervals; ++i) result->interval_fired[i].fired = 0;
}

void deep_verifier_accumulate(const uint16_t* output, const DeepVerifierData* data,
                              DeepVerifierState* state) {
  int16_t* sum = state->activations_sum;
  for (int32_t i = 0; i < state->activations_dimension; ++i) {
    const int16_t v = static_cast<int16_t>(wrap_i16(output[i]));
    switch (data->dvector_type) {
      case kDvectorAverage:
        // The addition is done in 32 bits and then wrapped, so it cannot overflow: 20000 + 20000 =
        // 40000 is stored as -25536.
        sum[i] = wrap_i16(int32_t{sum[i]} + v);
        break;
      case kDvectorMaximum:
        // The accumulator starts at 0 after a reset, so an element whose outputs are all negative
        // stays at 0.
        if (v > sum[i]) sum[i] = v;
        break;
      default:  // kDvectorLast; the data refuses every other type
        sum[i] = v;
        break;
    }
  }
  ++state->num_frames;
}

void deep_verifier_score(const DeepVerifierData* data, const DeepVerifierSpeakerModel* models,
                         DeepVerifierState* state) {
  // Returning before the d-vector is computed avoids dividing by zero frames. The result keeps the
  // values it had before the call.
  if (state->num_frames == 0 || state->speakers_size == 0) return;
  deep_verifier_compute_dvector(data, state);
  const int8_t* v = state->activations_work_buffer;
  const int32_t own_length = round_up_to_8(state->activations_dimension);
  DeepVerifierResult* result = &state->verifier_result;
  // If no model is trained, best stays 0 and is still compared below, so a threshold of 0 reports
  // a detection while best_speaker is left unchanged.
  uint32_t best = 0;
  for (int32_t i = 0; i < state->speakers_size; ++i) {
    const DeepVerifierSpeakerModel* model = &models[i];
    if (model->train_count == 0) {
      result->speaker_scores[i] = 0.0f;
      continue;
    }
    int32_t length = round_up_to_8(model->activations_size);
    // Keeps the loop inside the d-vector buffer if the model is longer. The norm then covers the
    // same elements as the dot product.
    if (length > own_length) length = own_length;
    int64_t dot = 0;
    uint64_t norm = 0;
    for (int32_t j = 0; j < length; ++j) {
      dot += int32_t{v[j]} * int32_t{model->activations[j]};
      norm += static_cast<uint64_t>(int32_t{v[j]} * int32_t{v[j]});
    }
    // Opposed vectors count as no similarity. Without the clamp, the cast to unsigned would turn a
    // small negative dot product into a huge score.
    if (dot < 0) dot = 0;
    // Scaling before the division keeps the 8 fraction bits: a dot product of 64 with roots 16 and
    // 8 gives 16384 / 128 = 128, which is 0.5.
    const uint64_t numerator = static_cast<uint64_t>(dot) * 256u;
    const uint64_t denominator = uint64_t{sqrt64(norm)} * model->magnitude;
    uint32_t s;
    if (denominator == 0) {
      s = 0;
    } else if (numerator > 256u * denominator) {
      // Both roots are rounded down, so even identical vectors can pass 1.0: for a squared norm of
      // 204 the root is 14, and 256 x 204 / 196 = 266.
      s = 256;
    } else {
      s = static_cast<uint32_t>(numerator / denominator);
    }
    // With >= an equal score moves the choice to the later model, and a trained model scoring 0 is
    // still chosen over none.
    if (s >= best) {
      result->best_speaker = i;
      best = s;
    }
    result->speaker_scores[i] = static_cast<float>(s) / 256.0f;
  }
  result->speaker_detected = best >= data->threshold;
  result->should_adapt = best >= data->adaptation_threshold;
  result->authenticated = best >= data->authentication_threshold;
  for (int32_t i = 0; i < result->num_intervals; ++i) {
    // Because the right end is excluded, adjoining intervals never fire together: a best score of
    // 128 fires [128, 179) but not [0, 128).
    result->interval_fired[i].fired = data->intervals[i].left_boundary_inclusive <= best &&
                                      best < data->intervals[i].right_boundary_exclusive;
  }
}

}  // namespace voxlet
