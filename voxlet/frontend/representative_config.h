// A representative front-end configuration: 16 kHz audio, 25 ms frames every
// 10 ms, 40 mel channels from 125 Hz to 7500 Hz, spectral subtraction, the
// time-domain AGC and fixed-point PCAN on, log features scaled by 64 (about
// 64 * ln x). No stacker context and a stacker step of 1, so that every frame
// makes one window of one feature vector.
//
// Used by `voxlet features default`, the golden test and the benchmarks; it is
// not part of any model.
#ifndef VOXLET_FRONTEND_REPRESENTATIVE_CONFIG_H_
#define VOXLET_FRONTEND_REPRESENTATIVE_CONFIG_H_

#include "voxlet/frontend/config.h"

namespace voxlet {

constexpr int32_t kRepresentativeSampleRate = 16000;

inline FrontendConfig representative_frontend_config() {
  FrontendConfig c{};
  c.frame_step_ms = 10;
  c.frame_size_ms = 25;
  c.window_preemp = 0.0f;
  c.stacker_left_context = 0;
  c.stacker_right_context = 0;
  c.OBSOLETE_stacker_step = 1;
  c.filterbank_config = FilterbankConfig{12, 40, 7500.0f, 125.0f, 64, 1};
  c.spectral_subtraction_config = SpectralSubtractionConfig{0.04f, 0.05f, 0, 10, 0.0f};
  c.auto_gain_control_config = AutoGainControlConfig{1, 30.0f, 10.0f, 10, 100.0f, 10};
  c.auto_scale_fft_input = 0;
  c.pcan_auto_gain_control_config = PcanAutoGainControlConfig{2, 0.95f, 0.001f, 21};
  c.apply_log_to_filterbank_output = 1;
  return c;
}

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_REPRESENTATIVE_CONFIG_H_
