// Decimator: lowers the sample rate of a 16-bit mono stream.
//
// Five modes, chosen from the exact rate pair (input -> output, Hz):
//   0  16000 -> 8000, 32000 -> 16000  stateless 15-tap 2:1 half-band filter
//   1  24000 -> 16000                 3:2 polyphase filter (phases of 9 and 10 taps)
//   2  44100 -> 16000                 2nd-order recursive prefilter, then a
//                                     10-phase 6-tap interpolating filter
//   3  48000 -> 16000                 17-tap 3:1 filter
//   4  any other pair                 optional rational stage (ratio in [1, 2]),
//                                     then `halvings` 2:1 stages, each a 7-tap low-pass
//
// Building an instance (allocation convention of the component units: inputs,
// then a destination that may be null, then the arena):
//
//   DecimationParams params;
//   decimation_params_from_rates(48000, 16000, 4, &params);
//   decimation_data_alloc(&params, &record->data, &arena);
//   decimation_state_alloc(&record->data, ideal_buffer_size, &record->state, &arena);
//
// Processing: `decimate` is one step on 16-bit samples. It produces as many
// further outputs as the input seen so far and the output capacity allow and
// reports how many input samples it consumed; the caller keeps the rest of the
// input (at the front of its buffer) and passes it again, followed by new
// samples. The caller repeats `decimate` on the unconsumed input and the output
// room left until a call consumes and produces nothing. The output stream does
// not depend on how the input is split into calls or on the capacities offered.
// Processing never allocates, never logs, and is integer-only.
#ifndef VOXLET_DECIMATION_DECIMATOR_H_
#define VOXLET_DECIMATION_DECIMATOR_H_

#include <cstdint>

#include "voxlet/base/arena.h"

namespace voxlet {

// Mode numbers (DecimationParams::mode, DecimationData::mode).
constexpr int32_t kDecimationHalfBand = 0;         // 2:1
constexpr int32_t kDecimationThreeToTwo = 1;       // 24000 -> 16000
constexpr int32_t kDecimationPrefiltered = 2;      // 44100 -> 16000
constexpr int32_t kDecimationThreeToOne = 3;       // 48000 -> 16000
constexpr int32_t kDecimationGeneral = 4;          // rational stage + 2:1 stages

// History sizes of the stateful filters, in samples.
constexpr int32_t kThreeToTwoHistory = 17;   // 8 samples of context + up to 9 new ones
constexpr int32_t kThreeToOneHistory = 32;   // 14 samples of context + up to 18 new ones
constexpr int32_t kStageHistoryRoom = 28;    // room of a mode-4 stage history
constexpr int32_t kStageHistoryInUse = 14;   // of which at most this many are in use
// A mode-2 prefilter buffer smaller than one 6-value window never produces output.
constexpr int32_t kPrefilterMinBuffer = 6;
// The prefilter buffer fill is a 16-bit count, so the buffer holds at most this many values.
constexpr int32_t kPrefilterMaxBuffer = 65535;

// Derived from the two rates; lives only while an instance is being built.
struct DecimationParams {
  int32_t mode;         // 0 ... 4
  int32_t numerator;    // rational stage ratio numerator (0 when there is none)
  int32_t denominator;  // rational stage ratio denominator (0 when there is none)
  int32_t halvings;     // 2:1 stages after the rational stage (mode 4)
};

// Read-only data of the rational stage: the window advances by
// (denominator + excess) / denominator samples per output on average.
struct RationalStageData {
  int32_t denominator;
  int32_t excess;  // numerator - denominator, in 0 ... denominator
};

struct DecimationData {
  uint32_t mode;
  RationalStageData* rational;  // mode 4 only; null without a rational stage
  uint8_t halvings;             // mode 4 only
};

// Mode 1. The history holds the input from the next window start on:
// 8 + history_count samples (history_count 0 ... 9); it starts as 8 zeros.
struct ThreeToTwoState {
  int16_t history[kThreeToTwoHistory];
  uint8_t history_count;
  int32_t next_phase;  // 1: the next output is a 9-tap (A) output; 0: a 10-tap (B) output
};

// Mode 2. `buffer` holds prefilter outputs (32-bit) from the next window start on.
struct PrefilterState {
  int32_t recursion_length;   // always 2
  int32_t* recursion_values;  // [0] last prefilter output, [1] the one before
  int32_t buffer_capacity;    // values `buffer` holds
  int32_t* buffer;
  uint16_t fill;              // values in `buffer`
  uint16_t phase;             // interpolation phase, 0 ... 159
};

// Mode 3. The history holds the input from the next window start on:
// 14 + history_count samples (history_count 0 ... 18); it starts as 14 zeros.
struct ThreeToOneState {
  int16_t history[kThreeToOneHistory];
  uint16_t history_count;
};

// Mode 4, one 2:1 stage: history_count samples (0 ... 14) from the next window start on.
struct HalvingStageState {
  int16_t history[kStageHistoryRoom];
  int32_t history_count;
};

// Mode 4, the rational stage: accumulator in 0 ... denominator - 1, history as above.
struct RationalStageState {
  int32_t accumulator;
  int16_t history[kStageHistoryRoom];
  int32_t history_count;
};

struct DecimationState {
  int32_t staging_capacity;  // mode 4: samples `staging` holds
  int16_t* staging;          // mode 4: output of every stage but the last
  int32_t staging_count;     // mode 4: samples held in `staging` (0 = nothing pending)
  int32_t staging_read;      // mode 4: next staged sample to deliver
  RationalStageState* rational_state;  // mode 4; null without a rational stage
  int32_t halving_count;               // mode 4: entries in halving_states
  HalvingStageState* halving_states;   // mode 4: one per 2:1 stage
  ThreeToTwoState* three_to_two;       // mode 1
  PrefilterState* prefilter;           // mode 2
  ThreeToOneState* three_to_one;       // mode 3
};

// Fills `params` from the rates. The mode comes from the exact rate pair. For
// mode 4, `halvings` is the largest h with output * 2^h <= input and the
// rational stage takes input / (output * 2^h), a value in [1, 2), approximated
// by continued fractions in single precision with denominators up to
// 10^digits (the JNI layer passes 4; digits is taken as 0 ... 9); there is no
// rational stage when that ratio is exactly 1. The other modes get the same
// fields, which their data ignores.
// Fatal: input_sample_rate == 0, output_sample_rate > input_sample_rate.
// An output_sample_rate <= 0 (refused by the callers) yields mode 4 with no
// stage at all, a decimator that never produces output.
void decimation_params_from_rates(int32_t input_sample_rate, int32_t output_sample_rate,
                                  int32_t digits, DecimationParams* params);

// Fatal unless 0 < denominator <= numerator <= 2 * denominator.
RationalStageData* rational_stage_data_alloc(const DecimationParams* params,
                                             RationalStageData* destination, Arena* arena);

DecimationData* decimation_data_alloc(const DecimationParams* params, DecimationData* destination,
                                      Arena* arena);

// Builds and resets the state for `data`. `ideal_buffer_size` (samples) sizes
// the mode-2 prefilter buffer and the mode-4 staging buffer:
//  * mode 2: the buffer holds ideal_buffer_size values, but at least 6 (a
//    smaller buffer could never hold a whole window and would never produce
//    output; 1 could not even hold its two starting zeros) and at most 65535
//    (its fill is a 16-bit count). The size only sets how much input is
//    prefiltered per step; the output stream is the same for every size.
//  * mode 4: staging holds ideal_buffer_size + 8 * (stages - 1) samples, where
//    stages = halvings + 1 with a rational stage, else halvings; an
//    ideal_buffer_size below 1 counts as 1, and without any stage the staging
//    buffer is empty. A size that does not fit 32 bits fails like an allocation.
// Returns null if an allocation fails.
DecimationState* decimation_state_alloc(const DecimationData* data, int32_t ideal_buffer_size,
                                        DecimationState* destination, Arena* arena);

// Reset functions: zero the buffers and put the counters back to their
// starting values without allocating.
void three_to_two_state_reset(ThreeToTwoState* state);       // history 0, count 0, phase 1
void prefilter_state_reset(PrefilterState* state);           // zeros, fill 2, phase 0
void three_to_one_state_reset(ThreeToOneState* state);       // all zero
void halving_stage_state_reset(HalvingStageState* state);    // all zero
void rational_stage_state_reset(RationalStageState* state);  // all zero
// Resets every part of `state` that the mode of `data` uses and drops pending output.
void decimation_state_reset(const DecimationData* data, DecimationState* state);

// One processing step. `input` holds input_count samples (>= 0), `output` has
// room for output_capacity samples (>= 0). Stores the number of input samples
// consumed (the caller drops them and passes the rest again) and of output
// samples written. A mode outside 0 ... 4 logs "Unknown decimation mode %d\n"
// and aborts.
void decimate(const int16_t* input, int32_t input_count, const DecimationData* data,
              DecimationState* state, int32_t* consumed, int16_t* output,
              int32_t output_capacity, int32_t* produced);

// Input samples the caller's buffer should have room for beyond its ideal
// size, per mode: 15, 0, 6, 0, 7. A mode outside 0 ... 4 logs
// "Unknown decimation mode %d\n" and aborts.
int32_t extra_samples_needed(const DecimationData* data);

}  // namespace voxlet

#endif  // VOXLET_DECIMATION_DECIMATOR_H_
