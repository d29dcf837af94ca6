// One processing step of each decimation mode; `decimate` dispatches here.
// Arguments as for `decimate`: counts in samples, all >= 0.
#ifndef VOXLET_DECIMATION_MODES_H_
#define VOXLET_DECIMATION_MODES_H_

#include <cstdint>

#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace decimation_internal {

// Mode 0, stateless: consumes exactly 2 samples per output.
void half_band_decimate(const int16_t* input, int32_t input_count, int32_t* consumed,
                        int16_t* output, int32_t output_capacity, int32_t* produced);

// Mode 1.
void three_to_two_decimate(const int16_t* input, int32_t input_count, ThreeToTwoState* state,
                           int32_t* consumed, int16_t* output, int32_t output_capacity,
                           int32_t* produced);

// Mode 2.
void prefilter_decimate(const int16_t* input, int32_t input_count, PrefilterState* state,
                        int32_t* consumed, int16_t* output, int32_t output_capacity,
                        int32_t* produced);

// Mode 3.
void three_to_one_decimate(const int16_t* input, int32_t input_count, ThreeToOneState* state,
                           int32_t* consumed, int16_t* output, int32_t output_capacity,
                           int32_t* produced);

// Mode 4.
void cascade_decimate(const int16_t* input, int32_t input_count, const DecimationData* data,
                      DecimationState* state, int32_t* consumed, int16_t* output,
                      int32_t output_capacity, int32_t* produced);

}  // namespace decimation_internal
}  // namespace voxlet

#endif  // VOXLET_DECIMATION_MODES_H_
