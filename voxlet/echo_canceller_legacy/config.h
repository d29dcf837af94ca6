// Serialized configuration records of the erasers.
//
// `EraserConfig` selects the eraser kind with `eraser_type`, and the record in
// `additional_config` is of the kind that type names (the reader decodes the
// selected member in place after zeroing the whole union). The LPC eraser's
// records are parsed and kept only: this echo canceller runs the original
// eraser, in float or fixed point.
#ifndef VOXLET_ECHO_CANCELLER_LEGACY_CONFIG_H_
#define VOXLET_ECHO_CANCELLER_LEGACY_CONFIG_H_

#include <cstdint>

namespace voxlet {

// The additional configuration of the original eraser: nothing of substance.
struct EmptyStruct {
  int32_t empty_field;  // default 0
};

// Tracker of the reference/mixed cross-correlation.
struct CrossCorrelationConfig {
  int32_t max_lag;          // lags tracked either side, samples; default 2
  float forgetting_factor;  // per-update weight of the history; default 0.99
};

struct SubbandEraserConfig {
  CrossCorrelationConfig cross_correlation_config;  // default: all its own defaults
  int16_t predictor_order;                          // default 3
  int32_t update_rate;                              // default 30
  int32_t threshold;                                // 4-byte value kept uninterpreted; default 0
  int16_t prediction_coefficient_history_ms;        // default 0
};

struct LPCEraserConfig {
  SubbandEraserConfig subband_eraser_config;  // field id 2 (there is no field 1); default:
                                              // all its own defaults
};

// eraser_type values and the record each selects.
constexpr uint8_t kEraserTypeOriginal = 0;  // EmptyStruct
constexpr uint8_t kEraserTypeLpc = 1;       // LPCEraserConfig

// The record chosen by `EraserConfig::eraser_type`.
union EraserAdditionalConfig {
  EmptyStruct empty_struct;              // eraser_type 0
  LPCEraserConfig lpc_eraser_config;     // eraser_type 1
};

// eraser_data_type values.
constexpr uint8_t kEraserDataFloat = 0;
constexpr uint8_t kEraserDataFixed = 1;

struct EraserConfig {
  int32_t support_ms;                      // analysis window length, ms; default 128
  int32_t frequency_smoothing_iterations;  // passes of the 3-bin spectrum smoothing; default 3
  uint8_t eraser_type;                     // 0 original, 1 LPC; default 0
  EraserAdditionalConfig additional_config;  // selected by eraser_type; default: an empty
                                             // record of the selected kind
  uint8_t eraser_data_type;                // 0 float, 1 fixed point; default 0
};

}  // namespace voxlet

#endif  // VOXLET_ECHO_CANCELLER_LEGACY_CONFIG_H_
