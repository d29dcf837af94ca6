// The echo-cancelling stream: skips, aligns or erases, by phase.
//
//  * skip (precomputed_alignment >= 0): the first precomputed_alignment mixed
//    samples pass through unchanged, then the stream counts as aligned, with
//    reference sample n paired with mixed sample n + precomputed_alignment;
//  * alignment (precomputed_alignment < 0): both signals feed the aligner and
//    are kept in two sample buffers; once the mixed buffer is full, every
//    further mixed sample pushes the oldest one out unchanged, so the output is
//    the mixed signal delayed by the buffer's length;
//  * latched: each mixed sample is paired with its reference sample (first
//    from the buffers, trimmed to the estimated lag, then straight from the
//    inputs) and the pairs go through the eraser.
//
// The caller keeps every unconsumed sample at the front of its inputs and
// offers it again; that is what keeps the pairing once the buffers are empty.
#ifndef VOXLET_ECHO_CANCELLER_ECHO_CANCELLER_H_
#define VOXLET_ECHO_CANCELLER_ECHO_CANCELLER_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/echo_canceller/aligner/aligner.h"
#include "voxlet/echo_canceller/config.h"
#include "voxlet/echo_canceller_legacy/eraser.h"
#include "voxlet/frontend/circular_buffer.h"

namespace voxlet {

struct EchoCancellerData {
  AlignerData aligner_data;
  EraserData eraser_data;
  int32_t sample_buffer_history_samples;
  int32_t precomputed_alignment;
};

struct EchoCancellerState {
  AlignerState aligner_state;
  AlignerResult aligner_result;            // its latched decides the phase
  uint32_t aligner_mixed_samples_to_flush;  // taken by the aligner, not yet buffered
  EraserState eraser_state;
  CircularBuffer<int16_t> reference_buffer;  // not mirrored
  CircularBuffer<int16_t> mixed_buffer;      // not mirrored
  uint32_t mixed_samples_to_skip;
};

// Null when a part cannot be built: the aligner's or the eraser's data, or
// sample buffers that would hold nothing (a history that cancels the reference
// window) or too much, or aligner steps that cannot fit the mixed buffer.
// Failures are logged.
EchoCancellerData* echo_canceller_data_alloc(int32_t sample_rate, const EchoCancellerConfig* config,
                                             EchoCancellerData* target, Arena* arena);
EchoCancellerState* echo_canceller_state_alloc(const EchoCancellerData* data,
                                               EchoCancellerState* target, Arena* arena);
void echo_canceller_state_reset(EchoCancellerState* state);

// Runs the current phase over the inputs; returns the output samples written
// (at most output_capacity) and reports the samples taken from the front of
// each input.
int32_t echo_canceller_process(const int16_t* reference, int32_t reference_count,
                               const int16_t* mixed, int32_t mixed_count,
                               const EchoCancellerData* data, EchoCancellerState* state,
                               int32_t* reference_consumed, int32_t* mixed_consumed,
                               int16_t* output, int32_t output_capacity);

// Drains the eraser first, then the delayed mixed audio; 0 when nothing is
// left.
int32_t echo_canceller_flush(const EchoCancellerData* data, EchoCancellerState* state,
                             int16_t* output, int32_t output_capacity);

// Capacity of the two sample buffers (reference, mixed) for the given data, as
// 64-bit values so that out-of-range configurations can be recognised.
int64_t echo_canceller_reference_buffer_capacity(const EchoCancellerData* data);
int64_t echo_canceller_mixed_buffer_capacity(const EchoCancellerData* data);

}  // namespace voxlet

#endif  // VOXLET_ECHO_CANCELLER_ECHO_CANCELLER_H_
