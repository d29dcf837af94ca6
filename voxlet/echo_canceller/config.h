// Serialized configuration records of the echo-cancelling stream and its
// reference aligner. The eraser's records live with the erasers
// (voxlet/echo_canceller_legacy/config.h). The stream's configuration arrives
// from Java as bytes; every field is optional.
#ifndef VOXLET_ECHO_CANCELLER_CONFIG_H_
#define VOXLET_ECHO_CANCELLER_CONFIG_H_

#include <cstdint>

#include "voxlet/echo_canceller_legacy/config.h"

namespace voxlet {

// Reference/mixed alignment by sign-of-slope cross-correlation.
struct AlignerConfig {
  int32_t min_reference_signal_ms;  // reference needed before the first estimate; default 1200
  int32_t max_reference_signal_ms;  // length of the reference bit window; default 1200
  int32_t min_mixed_signal_ms;      // mixed signal needed before the first estimate; default 900
  int32_t max_mixed_signal_ms;      // length of the mixed bit window; default 900
  float latch_threshold;            // confidence (fraction of 1) that latches; default 0.14
  int32_t signal_step_ms;           // new signal between two estimates, ms; default 100
  int32_t slide_reference_signal;   // boolean: keep advancing the reference window; default 0
};

struct EchoCancellerConfig {
  AlignerConfig aligner_config;      // default: all its own defaults
  EraserConfig eraser_config;        // default: all its own defaults
  int32_t sample_buffer_history_ms;  // history beyond the reference window, ms; default 64
  int32_t precomputed_alignment;     // >= 0: mixed samples to skip, aligned at once;
                                     // negative: run the aligner; default -1
};

}  // namespace voxlet

#endif  // VOXLET_ECHO_CANCELLER_CONFIG_H_
