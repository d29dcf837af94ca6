// Whole-stream reference of the decimator: each mode written directly from its
// definition as a function of the complete input, with the saturation
// thresholds spelled out as comparisons on the accumulator. Slow and simple, it
// is the oracle the streaming engine is compared with sample by sample.
#ifndef VOXLET_DECIMATION_TESTING_REFERENCE_DECIMATOR_H_
#define VOXLET_DECIMATION_TESTING_REFERENCE_DECIMATOR_H_

#include <cstdint>
#include <vector>

#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace testing {

using Samples = std::vector<int16_t>;

Samples reference_half_band(const Samples& x);       // mode 0
Samples reference_three_to_two(const Samples& x);    // mode 1
Samples reference_prefiltered(const Samples& x);     // mode 2
Samples reference_three_to_one(const Samples& x);    // mode 3
// Mode 4: the rational stage (skipped when denominator is 0), then `halvings` 2:1 stages.
Samples reference_cascade(int32_t numerator, int32_t denominator, int32_t halvings,
                          const Samples& x);

// Dispatches on params.mode.
Samples reference_decimate(const DecimationParams& params, const Samples& x);

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_DECIMATION_TESTING_REFERENCE_DECIMATOR_H_
