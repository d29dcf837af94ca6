// Serialized configuration records of the audio front end.
//
// These are the plain records the tagged struct reader fills (voxlet/structs):
// one field per wire field, in the order the format documents them. Nested
// configurations that are always present are held by value; the reader gives an
// absent one all of its own defaults. Nothing here is validated on decode: the
// relations between fields are checked when the run-time data is derived
// (frontend_data_alloc and friends).
//
// Units: times in milliseconds, frequencies in Hz, contexts and steps in
// front-end frames (one feature vector per frame step).
#ifndef VOXLET_FRONTEND_CONFIG_H_
#define VOXLET_FRONTEND_CONFIG_H_

#include <cstdint>

namespace voxlet {

// Mel filterbank geometry.
struct FilterbankConfig {
  int32_t bits_NOT_USED;              // read and kept; default 12
  int32_t channels;                   // number of output channels C (required)
  float upper_band_limit;             // upper edge of the top filter, Hz (required)
  float lower_band_limit;             // lower edge of the bottom filter, Hz (required)
  int32_t output_scale;               // multiplier of the log compression (required)
  int32_t use_sqrt_correction_scale;  // read and kept; default 1
};

// Per-channel subtraction of a running noise estimate from the filterbank
// magnitudes. Coefficients are fractions of 1 (converted to Q14 at derivation).
struct SpectralSubtractionConfig {
  float smoothing;             // noise-estimate update weight, even channels; default 0.04
  float min_signal_remaining;  // floor as a fraction of the input; default 0.05 (1.0 with PCAN
                               // off disables the stage)
  int32_t clamping;            // boolean: clamp the stored estimate to the input; default 0
  int32_t smoothing_bits;      // extra precision bits of the noise estimate; default 0
  float alternate_smoothing;   // update weight of odd channels, 0 = use `smoothing`; default 0
};

// Time-domain automatic gain control on the raw samples, with a lookahead.
struct AutoGainControlConfig {
  int32_t enabled;        // boolean; default 0
  float max_signal_gain;  // largest gain while the input is classed as signal (x); default 30
  float max_noise_gain;   // largest gain while the input is classed as noise (x); default 10
  int32_t max_snr;        // signal-to-noise ratio aimed at when the classes overlap; default 10
  float buffer_ms;        // lookahead delay, ms (truncated to whole ms); default 100
  int32_t ramp_step_ms;   // interval between gain ramp steps, ms; default 10
};

// Per-channel gain control normalised by the noise estimate (PCAN).
struct PcanAutoGainControlConfig {
  int32_t mode;       // 0 off, 1 float, 2 fixed point; default 0
  float strength;     // exponent of the noise normalisation; default 0.95
  float offset;       // added to the normalised noise before the power; default 0.001
  int16_t gain_bits;  // fixed-point bits of the gain table (mode 2); default 21
};

// Front end: framing, window, filterbank, noise reduction, gain control and the
// stacker geometry.
struct FrontendConfig {
  int32_t frame_step_ms;                     // hop between frames, ms (required)
  int32_t frame_size_ms;                     // frame length, ms (required)
  float window_preemp;                       // pre-emphasis coefficient, 0 = none (required)
  int32_t stacker_left_context;              // frames before the centre frame (required)
  int32_t stacker_right_context;             // frames after it (required)
  int32_t OBSOLETE_stacker_step;             // frames consumed per network evaluation; default 3
  FilterbankConfig filterbank_config;        // required
  SpectralSubtractionConfig spectral_subtraction_config;  // default: all its own defaults
  AutoGainControlConfig auto_gain_control_config;         // default: all its own defaults
  int32_t auto_scale_fft_input;              // boolean: scale frames up before the FFT; default 0
  PcanAutoGainControlConfig pcan_auto_gain_control_config;  // default: all its own defaults
  int32_t apply_log_to_filterbank_output;    // boolean: log-compress the channels; default 1
};

// Window geometry of one network input cut from the stacker.
struct FrontendToNNInputStackerConfig {
  int16_t stacked_frame_left_context;   // frames before the centre frame of a window (required)
  int16_t stacked_frame_right_context;  // frames after it (required)
  int32_t stacked_frame_step;           // frames between successive windows, 0 acts as 1; default 0
  int32_t rewind_steps;                 // windows that lie before the current frame; default 0
  int32_t process_steps;                // windows per evaluation; default 1
};

// How one network's input is filled from the front end(s).
struct FrontendToNNInputConfig {
  FrontendToNNInputStackerConfig stacker;  // required
  uint8_t num_nn_input_channels;           // audio channels side by side in one input; default 1
};

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_CONFIG_H_
