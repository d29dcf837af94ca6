// decimate and extra_samples_needed: dispatch on the mode of the data.
#include "voxlet/decimation/decimator.h"

#include "voxlet/base/checks.h"
#include "voxlet/decimation/modes.h"

namespace voxlet {

// Hands the call to exactly one filter, which fills in *consumed and *produced. Apart from mode 4,
// a filter gets at most its own member of `state`, so `state` must have been built for the same
// `data`; another mode's member need not be set up.
void decimate(const int16_t* input, int32_t input_count, const DecimationData* data,
              DecimationState* state, int32_t* consumed, int16_t* output,
              int32_t output_capacity, int32_t* produced) {
  // Callers pass counts >= 0; anything else is treated as nothing.
  if (input_count < 0) input_count = 0;
  // A negative room would otherwise reach the filters as a count: in mode 0, -3 would give
  // produced = -3 and consumed = -6.
  if (output_capacity < 0) output_capacity = 0;
  switch (data->mode) {
    case kDecimationHalfBand:
      // Takes no state: the window tail stays with the caller, so 15 input samples give one output
      // and consume only 2.
      decimation_internal::half_band_decimate(input, input_count, consumed, output,
                                              output_capacity, produced);
      return;
    case kDecimationThreeToTwo:
      decimation_internal::three_to_two_decimate(input, input_count, state->three_to_two,
                                                 consumed, output, output_capacity, produced);
      return;
    case kDecimationPrefiltered:
      decimation_internal::prefilter_decimate(input, input_count, state->prefilter, consumed,
                                              output, output_capacity, produced);
      return;
    case kDecimationThreeToOne:
      decimation_internal::three_to_one_decimate(input, input_count, state->three_to_one,
                                                 consumed, output, output_capacity, produced);
      return;
    case kDecimationGeneral:
      decimation_internal::cascade_decimate(input, input_count, data, state, consumed, output,
                                            output_capacity, produced);
      return;
    default:
      VOXLET_FATAL("Unknown decimation mode %d\n", static_cast<int>(data->mode));
  }
}

int32_t extra_samples_needed(const DecimationData* data) {
  // Per-mode constants; the Java stream sizes its input buffer with them.
  static constexpr int32_t kExtraSamples[5] = {15, 0, 6, 0, 7};
  // `mode` is unsigned, so this one comparison keeps the index within the five entries.
  if (data->mode > kDecimationGeneral) {
    VOXLET_FATAL("Unknown decimation mode %d\n", static_cast<int>(data->mode));
  }
  return kExtraSamples[data->mode];
}

}  // namespace voxlet
