// Parameters, data and state of the decimator.
//
// decimation_params_from_rates picks the mode from the exact rate pair and, for
// the general cascade, splits input / output into 2^halvings times a ratio in
// [1, 2). That ratio becomes numerator / denominator, the best rational
// approximation with a bounded denominator: continued fractions evaluated in
// single precision, then the semiconvergent just inside the bound if it is
// strictly closer. The float arithmetic is part of the result (it decides the
// ratio for rates that are not exact fractions), so it is kept in float.
//
// The builders follow the allocation convention: inputs, then a destination
// that may be null (then the record comes from the arena), then the arena.
// They return null as soon as an allocation fails; nothing is freed here.
#define VOXLET_UNIT "voxlet/decimation/structs_alloc"

#include <cmath>
#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace {

int32_t mode_for_rates(int32_t input_sample_rate, int32_t output_sample_rate) {
  if ((input_sample_rate == 16000 && output_sample_rate == 8000) ||
      (input_sample_rate == 32000 && output_sample_rate == 16000)) {
    return kDecimationHalfBand;
  }
  if (input_sample_rate == 24000 && output_sample_rate == 16000) return kDecimationThreeToTwo;
  if (input_sample_rate == 44100 && output_sample_rate == 16000) return kDecimationPrefiltered;
  if (input_sample_rate == 48000 && output_sample_rate == 16000) return kDecimationThreeToOne;
  return kDecimationGeneral;
}

// Largest denominator bound we evaluate: 10^digits with digits clamped to 0 ... 9.
constexpr int32_t kMaxDigits = 9;

// Best approximation numerator / denominator of h >= 1 with denominator <= limit.
//
// Every partial quotient a is at most 2^23: d is a float >= 1 throughout; a
// float of 2^23 or more is an integer, so d == a ends the expansion, and below
// 2^23 a nonzero fractional part d - a is at least 2^-23, so 1 / (d - a) is at
// most 2^23 again. With q <= limit <= 10^9 the products stay inside 64 bits.
void best_ratio(float h, int64_t limit, int32_t* numerator, int32_t* denominator) {
  int64_t a = static_cast<int64_t>(h);
  float d = h;
  int64_t p_prev = 1, p_prevprev = 0;
  int64_t q = 1, q_prev = 0;
  int64_t p = 0;
  for (;;) {
    p = a * p_prev + p_prevprev;
    if (d == static_cast<float>(a)) break;
    d = 1.0f / (d - static_cast<float>(a));
    a = static_cast<int64_t>(d);
    int64_t q_next = a * q + q_prev;
    if (static_cast<uint64_t>(q_next) > static_cast<uint64_t>(limit)) break;
    q_prev = q;
    q = q_next;
    p_prevprev = p_prev;
    p_prev = p;
  }
  // p / q is the last convergent, p_prev / q_prev the one before.
  int64_t r = q != 0 ? (limit - q_prev) / q : -1;
  int64_t semi_num = p_prev + r * p;
  int64_t semi_den = q_prev + r * q;
  float convergent_error = std::fabs(static_cast<float>(p) / static_cast<float>(q) - h);
  if (semi_den != 0) {
    float semi_error =
        std::fabs(static_cast<float>(semi_num) / static_cast<float>(semi_den) - h);
    if (semi_error < convergent_error) {
      *numerator = static_cast<int32_t>(semi_num);
      *denominator = static_cast<int32_t>(semi_den);
      return;
    }
  }
  *numerator = static_cast<int32_t>(p);
  *denominator = static_cast<int32_t>(q);
}

}  // namespace

void decimation_params_from_rates(int32_t input_sample_rate, int32_t output_sample_rate,
                                  int32_t digits, DecimationParams* params) {
  CHECK_TRUE(104, input_sample_rate != 0);
  CHECK_INT_LE(105, output_sample_rate, input_sample_rate);
  params->mode = 0;
  params->numerator = 0;
  params->denominator = 0;
  params->halvings = 0;
  params->mode = mode_for_rates(input_sample_rate, output_sample_rate);
  // The halving search needs a positive output rate; without one there is no
  // stage at all (the callers refuse such rates before they get here).
  if (output_sample_rate <= 0) return;

  // Halvings: the largest h with output * 2^h <= input. Both rates fit 31 bits,
  // so h <= 30 and the shifts stay inside 64 bits.
  const int64_t input = input_sample_rate;
  const int64_t output = output_sample_rate;
  int64_t target = output;
  if (input >= 2 * output) {
    int32_t p = 1;
    while ((output << (p + 1)) <= input) ++p;
    params->halvings = p;
    target = output << p;
  }
  if (input == target) return;  // no rational stage

  int64_t limit = 1;
  const int32_t bounded_digits = digits < 0 ? 0 : (digits > kMaxDigits ? kMaxDigits : digits);
  for (int32_t i = 0; i < bounded_digits; ++i) limit *= 10;
  const float h = static_cast<float>(input) / static_cast<float>(target);
  best_ratio(h, limit, &params->numerator, &params->denominator);
}

RationalStageData* rational_stage_data_alloc(const DecimationParams* params,
                                             RationalStageData* destination, Arena* arena) {
  CHECK_TRUE(35, params->denominator > 0);
  CHECK_TRUE(36, params->numerator >= params->denominator);
  CHECK_TRUE(37, params->numerator <= 2 * params->denominator);
  if (destination == nullptr) {
    destination = arena_new<RationalStageData>(arena);
    if (destination == nullptr) return nullptr;
  }
  destination->denominator = params->denominator;
  destination->excess = params->numerator - params->denominator;
  return destination;
}

DecimationData* decimation_data_alloc(const DecimationParams* params, DecimationData* destination,
                                      Arena* arena) {
  if (destination == nullptr) {
    destination = arena_new<DecimationData>(arena);
    if (destination == nullptr) return nullptr;
  }
  destination->mode = static_cast<uint32_t>(params->mode);
  destination->rational = nullptr;
  destination->halvings = 0;
  if (params->mode != kDecimationGeneral) return destination;
  if (params->denominator != 0) {
    destination->rational = rational_stage_data_alloc(params, nullptr, arena);
    if (destination->rational == nullptr) return nullptr;
  }
  destination->halvings = static_cast<uint8_t>(params->halvings);
  return destination;
}

void three_to_two_state_reset(ThreeToTwoState* state) {
  memset(state->history, 0, sizeof state->history);
  state->history_count = 0;
  state->next_phase = 1;
}

void prefilter_state_reset(PrefilterState* state) {
  memset(state->recursion_values, 0,
         static_cast<size_t>(state->recursion_length) * sizeof state->recursion_values[0]);
  memset(state->buffer, 0,
         static_cast<size_t>(state->buffer_capacity) * sizeof state->buffer[0]);
  state->fill = 2;  // the buffer starts with two zero values
  state->phase = 0;
}

void three_to_one_state_reset(ThreeToOneState* state) {
  memset(state->history, 0, sizeof state->history);
  state->history_count = 0;
}

void halving_stage_state_reset(HalvingStageState* state) {
  memset(state->history, 0, sizeof state->history);
  state->history_count = 0;
}

void rational_stage_state_reset(RationalStageState* state) {
  state->accumulator = 0;
  memset(state->history, 0, sizeof state->history);
  state->history_count = 0;
}

void decimation_state_reset(const DecimationData* data, DecimationState* state) {
  switch (data->mode) {
    case kDecimationThreeToTwo:
      three_to_two_state_reset(state->three_to_two);
      break;
    case kDecimationPrefiltered:
      prefilter_state_reset(state->prefilter);
      break;
    case kDecimationThreeToOne:
      three_to_one_state_reset(state->three_to_one);
      break;
    case kDecimationGeneral:
      state->staging_count = 0;
      state->staging_read = 0;
      if (state->staging != nullptr) {
        memset(state->staging, 0,
               static_cast<size_t>(state->staging_capacity) * sizeof state->staging[0]);
      }
      for (int32_t i = 0; i < state->halving_count; ++i) {
        halving_stage_state_reset(&state->halving_states[i]);
      }
      if (state->rational_state != nullptr) rational_stage_state_reset(state->rational_state);
      break;
    default:
      break;
  }
}

namespace {

// Mode 2: the prefilter with its buffer of `capacity` 32-bit values.
bool prefilter_state_alloc(int32_t ideal_buffer_size, DecimationState* state, Arena* arena) {
  PrefilterState* prefilter = arena_new<PrefilterState>(arena);
  if (prefilter == nullptr) return false;
  prefilter->recursion_length = 2;
  int32_t capacity = ideal_buffer_size;
  if (capacity < kPrefilterMinBuffer) capacity = kPrefilterMinBuffer;
  if (capacity > kPrefilterMaxBuffer) capacity = kPrefilterMaxBuffer;
  prefilter->buffer_capacity = capacity;
  if (!arena_alloc_array_of(static_cast<uint32_t>(prefilter->recursion_length),
                            &prefilter->recursion_values, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(capacity), &prefilter->buffer, arena)) {
    return false;
  }
  prefilter_state_reset(prefilter);
  state->prefilter = prefilter;
  return true;
}

// Mode 4: staging buffer, one state per 2:1 stage, the rational stage's state.
bool cascade_state_alloc(const DecimationData* data, int32_t ideal_buffer_size,
                         DecimationState* state, Arena* arena) {
  const int64_t stages = int64_t{data->halvings} + (data->rational != nullptr ? 1 : 0);
  int64_t capacity = 0;
  if (stages > 0) {
    capacity = int64_t{ideal_buffer_size < 1 ? 1 : ideal_buffer_size} + 8 * (stages - 1);
    if (capacity > INT32_MAX) return false;
  }
  state->staging_count = 0;
  state->staging_read = 0;
  state->staging_capacity = static_cast<int32_t>(capacity);
  state->halving_count = data->halvings;
  if (!arena_alloc_array_of(static_cast<uint32_t>(capacity), &state->staging, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(state->halving_count), &state->halving_states,
                            arena)) {
    return false;
  }
  for (int32_t i = 0; i < state->halving_count; ++i) {
    halving_stage_state_reset(&state->halving_states[i]);
  }
  state->rational_state = nullptr;
  if (data->rational != nullptr) {
    state->rational_state = arena_new<RationalStageState>(arena);
    if (state->rational_state == nullptr) return false;
    rational_stage_state_reset(state->rational_state);
  }
  return true;
}

}  // namespace

DecimationState* decimation_state_alloc(const DecimationData* data, int32_t ideal_buffer_size,
                                        DecimationState* destination, Arena* arena) {
  if (destination == nullptr) {
    destination = arena_new<DecimationState>(arena);
    if (destination == nullptr) return nullptr;
  }
  memset(destination, 0, sizeof *destination);
  bool ok = true;
  switch (data->mode) {
    case kDecimationHalfBand:
      break;
    case kDecimationThreeToTwo:
      destination->three_to_two = arena_new<ThreeToTwoState>(arena);
      ok = destination->three_to_two != nullptr;
      if (ok) three_to_two_state_reset(destination->three_to_two);
      break;
    case kDecimationPrefiltered:
      ok = prefilter_state_alloc(ideal_buffer_size, destination, arena);
      break;
    case kDecimationThreeToOne:
      destination->three_to_one = arena_new<ThreeToOneState>(arena);
      ok = destination->three_to_one != nullptr;
      if (ok) three_to_one_state_reset(destination->three_to_one);
      break;
    case kDecimationGeneral:
      ok = cascade_state_alloc(data, ideal_buffer_size, destination, arena);
      break;
    default:
      break;  // an unrecognised mode allocates nothing more
  }
  return ok ? destination : nullptr;
}

}  // namespace voxlet
