// Deep speaker verifier: whose voice said the hotword.
//
// A speaker network runs over the stacked front-end windows that cover the
// detected hotword; its outputs (read as int16) are condensed into one int8
// d-vector:
//   dvector_type 0  average: the outputs are summed (16-bit wrap-around) and
//                   divided by the window count (truncating toward zero);
//   dvector_type 1  maximum: the element-wise maximum;
//   dvector_type 2  last: the last window's output;
// in each case the low 8 bits of the result are the d-vector element. The
// d-vector is compared by cosine similarity with every trained speaker model:
//   s = 256 x max(0, v . m) / (isqrt(v . v) x magnitude(m)), capped at 256,
// a Q8 similarity (256 = 1.0), 0 when the denominator is 0. The best score
// (ties to the later model) is compared with the detection, adaptation and
// authentication thresholds and with labelled intervals [left, right), all Q8.
// Speaker models are created empty, enrolled from one d-vector and adapted
// with further ones, each utterance weighing the same.
//
// Buffers of d-vectors and models are padded to a multiple of 8 bytes (the
// padding is zero), and every loop runs over whole blocks of 8. Products and
// sums are formed in 64 bits, so no activation count can overflow them.
#ifndef VOXLET_HOTWORD_DEEP_VERIFIER_H_
#define VOXLET_HOTWORD_DEEP_VERIFIER_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/hotword/config.h"
#include "voxlet/structs/speaker_model.h"

namespace voxlet {

constexpr int32_t kDvectorAverage = 0;
constexpr int32_t kDvectorMaximum = 1;
constexpr int32_t kDvectorLast = 2;

struct ConfidenceIntervalData {
  int32_t label;
  uint16_t left_boundary_inclusive;   // Q8
  uint16_t right_boundary_exclusive;  // Q8
};

struct DeepVerifierData {
  int64_t id;
  uint16_t threshold;                 // Q8
  uint16_t adaptation_threshold;      // Q8
  uint16_t authentication_threshold;  // Q8
  int32_t dvector_type;               // 0, 1 or 2
  uint8_t max_voice_unlock_impostor_attempts;
  int32_t num_intervals;
  ConfidenceIntervalData* intervals;  // [num_intervals]
  int32_t offset_from_last_hotword_target_for_rewind;  // >= -1
};

// One labelled interval of a result; boundaries as floats (Q8 / 256).
struct ConfidenceIntervalResult {
  int32_t label;
  int32_t fired;  // left <= best score < right
  float left;
  float right;
};

struct DeepVerifierResult {
  int32_t best_speaker;  // -1 = none
  int32_t speaker_detected;
  int32_t should_adapt;
  int32_t authenticated;
  int32_t num_speakers;
  float* speaker_scores;  // [num_speakers] similarity / 256
  int32_t num_intervals;
  ConfidenceIntervalResult* interval_fired;  // [num_intervals]
  float threshold;                 // Q8 / 256
  float adaptation_threshold;      // Q8 / 256
  float authentication_threshold;  // Q8 / 256
};

struct DeepVerifierState {
  int32_t speakers_size;          // speaker model slots scored
  int32_t activations_dimension;  // the speaker network's output count
  int16_t* activations_sum;       // [round8(activations_dimension)] accumulator
  uint16_t num_frames;            // outputs accumulated
  int8_t* activations_work_buffer;  // [round8(activations_dimension)] the current d-vector
  DeepVerifierResult verifier_result;
};

// n rounded up to a multiple of 8 (n >= 0).
inline int32_t round_up_to_8(int32_t n) {
  return static_cast<int32_t>((static_cast<uint32_t>(n) + 7u) & ~7u);
}

// Builds the verifier's data. Fails on an offset_from_last_hotword_target_for_rewind
// below -1, an unknown dvector_type (logs "Invalid dvector type: %d\n"), a
// negative interval count or missing intervals (logged), or an exhausted arena.
DeepVerifierData* deep_verifier_data_init(const DeepVerifierConfig* config, Arena* arena);

// Creates a state for a network of `activations_dimension` outputs and
// `num_speakers` model slots, already reset; null when the arena is exhausted
// or a count is negative.
DeepVerifierState* deep_verifier_state_create(const DeepVerifierData* data,
                                              int32_t activations_dimension, int32_t num_speakers,
                                              Arena* arena);

void deep_verifier_state_reset(DeepVerifierState* state);

// Folds one network output (activations_dimension values, read as int16) in.
void deep_verifier_accumulate(const uint16_t* output, const DeepVerifierData* data,
                              DeepVerifierState* state);

// The d-vector of the accumulated outputs into activations_work_buffer (the
// padding too). Needs num_frames >= 1.
void deep_verifier_compute_dvector(const DeepVerifierData* data, DeepVerifierState* state);

// Scores the accumulated d-vector against the state's speakers_size models
// and fills state->verifier_result. Does nothing when no output was
// accumulated or there are no slots. Every model must have the state's
// activations_dimension.
void deep_verifier_score(const DeepVerifierData* data, const DeepVerifierSpeakerModel* models,
                         DeepVerifierState* state);

// An empty model for this verifier (own activations buffer of
// round8(activations_dimension) bytes); null when the arena is exhausted.
DeepVerifierSpeakerModel* speaker_model_create(const DeepVerifierData* data,
                                               const DeepVerifierState* state, Arena* arena);

// train_count 0, magnitude 1, activations zeroed (the padding included).
void speaker_model_clear(DeepVerifierSpeakerModel* model);

// Folds the current d-vector into `model` (which has the state's
// activations_dimension): the first utterance is copied, later ones are
// averaged in with equal weight. Nothing changes when no output was
// accumulated. *score = 1 - 1 / (train_count + 1), after the update.
void speaker_model_adapt(const DeepVerifierData* data, DeepVerifierState* state,
                         DeepVerifierSpeakerModel* model, float* score);

// Bytes the serialized form of a model of `activations_size` activations
// takes when written at offset 0 (28 for none).
uint32_t speaker_model_serialized_size(int32_t activations_size);

// Writes `model` at the start of bytes[0, size). Returns the bytes written,
// or 0 (after the writer's messages) when it does not fit.
uint32_t speaker_model_write(const DeepVerifierSpeakerModel* model, uint8_t* bytes,
                             uint32_t size);

// Decodes a serialized model in place (nothing is allocated; the activations
// point into `bytes`). Returns 1 on success; 0 after the reader's messages
// on any missing required field, a wrong version or a short buffer.
int speaker_model_read(const uint8_t* bytes, uint32_t size, DeepVerifierSpeakerModel* model);

}  // namespace voxlet

#endif  // VOXLET_HOTWORD_DEEP_VERIFIER_H_
