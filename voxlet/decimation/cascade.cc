// Mode 4: the general cascade for any other rate pair.
//
// An optional rational stage (ratio numerator / denominator in [1, 2]) is
// followed by `halvings` 2:1 stages. Every stage uses the same 7-tap low-pass
//   acc = 4057 w3 + 2325 (w2 + w4) - 258 (w0 + w6)        (tap sum 8191)
// divided by 8192 toward zero and clamped to -32767 ... 32767 (|acc| <= 11223 *
// 32768 < 2^29). Stages read their input stream without a zero prefix.
//  * Rational stage: no interpolation, the window start advances by 1 or 2.
//    With accumulator A (starting at 0), after each output f = A + excess; if
//    f < denominator then A = f and the start advances by 1, else
//    A = f - denominator and it advances by 2: on average numerator /
//    denominator samples per output.
//  * 2:1 stage: output k uses the window starting at 2k.
// Each stage keeps at most 14 samples of history (see windowed_stage.h); input
// beyond what it keeps is left unconsumed.
//
// The stages run in place in one staging buffer: with S stages, stage 0 reads
// the caller's input and writes at offset 8 (S - 1); each later stage reads the
// previous output and writes 8 samples below it. The last stage writes straight
// into the caller's output when that has room for at least its input count;
// otherwise the result is staged and delivered first by the following calls,
// which consume no input until the staging buffer is empty.
//
// Capacities: stage 0 writes at most ideal_buffer_size samples. A later stage
// holds at most 6 samples of history at entry (it always consumes all of its
// input: it has room for every output it can make, at most its input count),
// so it has room and the in-place aliasing is safe.
#include "voxlet/decimation/modes.h"
#include "voxlet/decimation/windowed_stage.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace decimation_internal {

namespace {

constexpr int32_t kStageTaps = 7;
constexpr int32_t kStageGap = 8;  // a stage writes this many samples below its input

inline int16_t stage_filter(const int16_t* w) {
  const int32_t acc = 4057 * w[3] + 2325 * (w[2] + w[4]) - 258 * (w[0] + w[6]);
  return saturate_symmetric_i16(div_pow2_toward_zero_i32(acc, 13));
}

struct HalvingKernel {
  int32_t window() const { return kStageTaps; }
  int16_t filter(const int16_t* w) const { return stage_filter(w); }
  int32_t advance() { return 2; }
  int32_t move_limit(int32_t) const { return kNoMoveLimit; }
};

struct RationalKernel {
  int32_t accumulator;
  int32_t denominator;
  int32_t excess;

  int32_t window() const { return kStageTaps; }
  int16_t filter(const int16_t* w) const { return stage_filter(w); }
  int32_t advance() {
    // accumulator < denominator and excess <= denominator <= 2^30: no overflow.
    const int32_t f = accumulator + excess;
    if (static_cast<uint32_t>(f) < static_cast<uint32_t>(denominator)) {
      accumulator = f;
      return 1;
    }
    accumulator = f - denominator;
    return 2;
  }
  int32_t move_limit(int32_t) const { return kNoMoveLimit; }
};

int32_t stage_count(const DecimationData* data) {
  return int32_t{data->halvings} + (data->rational != nullptr ? 1 : 0);
}

// Runs stage `index` of the cascade (the rational stage, when present, is 0).
void run_stage(const DecimationData* data, DecimationState* state, int32_t index,
               const int16_t* input, int32_t input_count, int16_t* output, int32_t capacity,
               int32_t* consumed, int32_t* produced) {
  if (data->rational != nullptr) {
    if (index == 0) {
      RationalStageState* rational = state->rational_state;
      RationalKernel kernel{rational->accumulator, data->rational->denominator,
                            data->rational->excess};
      run_windowed_stage(kernel, rational->history, &rational->history_count,
                         kStageHistoryInUse, kStageHistoryInUse, input, input_count, output,
                         capacity, consumed, produced);
      rational->accumulator = kernel.accumulator;
      return;
    }
    --index;
  }
  HalvingStageState* halving = &state->halving_states[index];
  HalvingKernel kernel;
  run_windowed_stage(kernel, halving->history, &halving->history_count, kStageHistoryInUse,
                     kStageHistoryInUse, input, input_count, output, capacity, consumed,
                     produced);
}

// Delivers staged samples from staging_read on.
int32_t deliver_staged(DecimationState* state, int16_t* output, int32_t capacity) {
  const int32_t count = min_i32(capacity, state->staging_count - state->staging_read);
  copy_samples(output, state->staging + state->staging_read, count);
  state->staging_read += count;
  if (state->staging_read == state->staging_count) state->staging_count = 0;
  return count;
}

// One run of the cascade over the caller's input. Reports stage 0's consumed
// and produced counts and the samples delivered to the caller.
void run_cascade(const int16_t* input, int32_t input_count, const DecimationData* data,
                 DecimationState* state, int16_t* output, int32_t output_capacity,
                 int32_t* consumed, int32_t* first_produced, int32_t* delivered) {
  const int32_t stages = stage_count(data);
  state->staging_read = kStageGap * (stages - 1);
  const int16_t* source = input;
  int32_t source_count = input_count;
  for (int32_t s = 0; s < stages; ++s) {
    if (s > 0) {
      source = state->staging + state->staging_read;
      source_count = state->staging_count;
      state->staging_read -= kStageGap;
    }
    const bool direct = s == stages - 1 && output_capacity >= source_count;
    int16_t* target = direct ? output : state->staging + state->staging_read;
    const int32_t capacity =
        direct ? output_capacity : state->staging_capacity - state->staging_read;
    int32_t stage_consumed = 0;
    int32_t stage_produced = 0;
    run_stage(data, state, s, source, source_count, target, capacity, &stage_consumed,
              &stage_produced);
    if (s == 0) {
      *consumed = stage_consumed;
      *first_produced = stage_produced;
    }
    if (direct) {
      state->staging_count = 0;
      *delivered = stage_produced;
      return;
    }
    state->staging_count = stage_produced;
  }
  // The last stage wrote at the start of the staging buffer (staging_read is 0).
  state->staging_read = 0;
  *delivered = deliver_staged(state, output, output_capacity);
}

}  // namespace

void cascade_decimate(const int16_t* input, int32_t input_count, const DecimationData* data,
                      DecimationState* state, int32_t* consumed, int16_t* output,
                      int32_t output_capacity, int32_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (stage_count(data) == 0) return;  // equal rates: nothing to do
  if (state->staging_count != 0) {
    *produced = deliver_staged(state, output, output_capacity);
    return;
  }
  // A run in which stage 0 only worked through its history (consuming no input)
  // and whose output the later stages absorbed into theirs would report no
  // progress although there was some; the caller stops on such a call, so run
  // again until the call consumes, delivers or stages something, or stage 0
  // has nothing left to do. Each repeat shortens stage 0's history, so this
  // ends after a few runs.
  for (;;) {
    int32_t first_consumed = 0;
    int32_t first_produced = 0;
    int32_t delivered = 0;
    run_cascade(input, input_count, data, state, output, output_capacity, &first_consumed,
                &first_produced, &delivered);
    if (first_consumed != 0 || delivered != 0 || state->staging_count != 0 ||
        first_produced == 0) {
      *consumed = first_consumed;
      *produced = delivered;
      return;
    }
  }
}

}  // namespace decimation_internal
}  // namespace voxlet
