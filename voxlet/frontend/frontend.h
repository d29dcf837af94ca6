// The audio front end: 16-bit mono samples in, one int16 feature vector per
// frame step out, kept in a stacker from which network inputs are cut
// (voxlet/frontend/frontend_to_nn_input.h).
//
// Per frame (frame_size samples, every frame_step samples):
//   time-domain AGC (when samples are fed) -> framer -> energy history ->
//   Q12 Hann window (with optional pre-emphasis) -> optional auto-scaling ->
//   int16 real FFT (scaled by 1/fft_size) -> power spectrum (uint32) ->
//   mel filterbank (uint64) -> sqrt64, scaling shifted out (uint32) ->
//   spectral subtraction -> PCAN -> log compression (int16, 0..32767) ->
//   stacker.
//
// Three records: FrontendConfig (decoded from a model, voxlet/frontend/config.h),
// FrontendData (derived once, read-only, shareable between channels and
// threads) and FrontendState (one per audio channel). All come from an arena;
// nothing is allocated after creation.
//
// Calling order for one channel:
//   frontend_data_alloc once; frontend_state_alloc per channel; then repeat:
//     accepted = frontend_feed(samples, count)   (may take fewer; offer the
//                                                 rest later)
//     while (frontend_compute(...) == 1) {
//       cut the network input (stacker_view_init / stacker_view_copy),
//       evaluate, frontend_advance(...)
//     }
//
// Stacker. The stacker is a ring of feature vectors (num_channels int16 each,
// oldest first). A stacked window is stacker_left_context + 1 +
// stacker_right_context vectors (stacker_out_frame_size values); it is ready
// when the ring holds that many unread values. The first vector after a reset
// is written 1 + stacker_left_context times, so the first window's left
// context repeats the first frame. frontend_advance consumes exactly
// stacker_step frames: the ring's read position moves by stacker_step vectors,
// and when the window holds fewer vectors than that, the frames beyond it are
// computed later (so noise and gain estimates follow the audio) and dropped.
// frame_index counts the frames consumed, and one processing step always
// covers stacker_step frame steps of audio. frontend_rewind moves the read
// position back over whole steps that the ring still holds, for replaying
// earlier windows.
#ifndef VOXLET_FRONTEND_FRONTEND_H_
#define VOXLET_FRONTEND_FRONTEND_H_

#include <cstddef>
#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/auto_gain_control.h"
#include "voxlet/frontend/circular_buffer.h"
#include "voxlet/frontend/config.h"
#include "voxlet/frontend/filterbank.h"
#include "voxlet/frontend/kissfft.h"
#include "voxlet/frontend/pcan.h"
#include "voxlet/frontend/noise_reduction.h"

namespace voxlet {

// Supplied by the caller at creation.
struct FrontendParams {
  int32_t sample_rate;  // Hz
};

// A scratch area of the FFT configuration (kept empty: kissfft needs none
// beyond its own configuration memory).
struct FftScratch {
  void* data;
  int32_t size;
};

struct FftConfig {
  int32_t fft_size;           // smallest power of two >= frame_size
  FftScratch input_scratch;   // empty (size 0)
  FftScratch output_scratch;  // empty (size 0)
};

struct FftState {
  int32_t fft_size;
  int16_t* input;              // [fft_size] windowed frame, zero beyond frame_size
  KissFftI16Complex* output;   // [fft_size / 2 + 1] bins, scaled by 1 / fft_size
  KissFftrI16Config* config;   // kissfft's configuration and working memory
  size_t config_size;          // its size in bytes (kissfft's sizing rule)
};

struct FrontendData {
  int32_t frame_size;                   // samples per frame
  int32_t frame_step;                   // samples per hop (>= 1, <= frame_size)
  FftConfig fft_config;
  int32_t stacker_left_context;         // frames before the centre frame of a window
  int32_t stacker_right_context;        // frames after it
  int32_t stacker_step;                 // frames consumed per frontend_advance (>= 1)
  int32_t stacker_out_frame_size;       // num_channels * (left + right + 1)
  int16_t* window;                      // [frame_size] Q12 Hann window
  int16_t window_preemp;                // Q12 pre-emphasis coefficient (0 = none)
  int16_t window_one_minus_preemp;      // Q12 of 1 - coefficient
  FilterbankData filterbank_data;       // also output_scale, input_correction_bits
  SpectralSubtractionData spectral_subtraction_data;
  AutoGainControlData auto_gain_control_data;
  int32_t frame_step_ms;
  int32_t auto_scale_fft_input;         // boolean
  PcanAutoGainControlData pcan_auto_gain_control_data;
  int32_t apply_log_to_filterbank_output;  // boolean
};

struct FrontendState {
  CircularBuffer<int16_t> framer_cb;    // mirrored; capacity ceil(frame_size / frame_step) * frame_step
  FftState fft_state;
  uint32_t* power_spectrum;             // [fft_size / 2 + 1] uint32 power, bins start..end-1 written
  int32_t filterbank_work_size;         // num_channels
  uint64_t* filterbank_work;            // [num_channels] channel energies; work[-1] writable
  int32_t filterbank_work_preceding_elements;  // 1
  CircularBuffer<int16_t> stacker_cb;   // feature vectors; capacity a multiple of num_channels
  int32_t stacker_has_first_frame;      // 0 until the first vector was written
  int32_t stacker_extend_count;         // kept at 0
  int64_t frame_index;                  // frames consumed by frontend_advance since the reset
  SpectralSubtractionState spectral_subtraction_state;
  AutoGainControlState auto_gain_control_state;
  CircularBuffer<int32_t> signal_power_cb;  // per-frame mean power, 2000 / frame_step_ms entries
  // Beyond the records above:
  uint32_t* channel_values;             // [num_channels] magnitudes between the stages
  int64_t stacker_pending_drops;        // frames advanced over that are still to be computed
};

// Most samples in one frame accepted (keeps every spectrum index in int16).
constexpr int32_t kMaxFrontendFrameSize = 32768;

// Derives the front end's data from a configuration and a sample rate.
// left_override / right_override >= 0 replace the configured stacker contexts
// (frontend_to_nn_input_extent gives them). Builds in `target` or, when null,
// in a record from the arena. Returns null on failure:
//  * frame_step < 1 (logs the check line of voxlet/frontend/structs_alloc for
//    "data->frame_step" against "0");
//  * sample_rate < 1, frame_size outside [frame_step, 32768], a negative
//    stacker context, stacker_step < 1, or a stacked window too large for
//    int32 (each logs one line);
//  * an odd FFT size ("Real FFT optimization must be even.\n");
//  * the filterbank, spectral subtraction, gain control or PCAN derivations
//    (see their headers), or an exhausted arena.
FrontendData* frontend_data_alloc(const FrontendConfig* config, const FrontendParams* params,
                                  int32_t left_override, int32_t right_override, FrontendData* target,
                                  Arena* arena);

// Creates one channel's state (already reset). extra_frames >= 0 enlarges the
// stacker by that many vectors beyond one stacked window, for callers that
// rewind. Returns null when the arena is exhausted or extra_frames is negative
// or too large.
FrontendState* frontend_state_alloc(int32_t extra_frames, const FrontendData* data, FrontendState* target,
                                    Arena* arena);

// Back to the state just after creation, without allocating.
void frontend_state_reset(const FrontendData* data, FrontendState* state);

// Offers `count` int16 samples; accepts as many as the framer has room for
// (possibly 0), passes them through the gain control and returns the number
// accepted.
int32_t frontend_feed(const int16_t* samples, int32_t count, const FrontendData* data, FrontendState* state);

// Computes frames until a stacked window is ready (returns 1) or the framer
// holds less than a frame (returns 0; the next call continues from there).
int frontend_compute(const FrontendData* data, FrontendState* state);

// frontend_compute on each of `count` channels in order (every channel runs
// even after one returns 0); the AND of the results.
int frontend_compute_channels(const FrontendData* data, FrontendState* const* states, int32_t count);

// Consumes stacker_step frames (see Stacker above). Call once per evaluated
// window, after frontend_compute returned 1.
void frontend_advance(const FrontendData* data, FrontendState* state);

// Moves back over as many whole steps as the stacker still holds behind its
// read position, at most frame_index frames, and takes them off frame_index.
void frontend_rewind(const FrontendData* data, FrontendState* state);

// Mean signal power of the recent frames, from the energy history (the last
// 2000 / frame_step_ms frames, each the mean of x^2 over one frame step):
// the newest `frames` + stacker_right_context entries give *hotword_power, the
// older ones *background_power; each mean is divided by 2147483647.0 (0 for
// no entries).
void frontend_signal_power(int32_t frames, const FrontendData* data, const FrontendState* state,
                           float* hotword_power, float* background_power);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_FRONTEND_H_
