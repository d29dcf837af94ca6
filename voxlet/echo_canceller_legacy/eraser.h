// Erasers: remove the echo of the (aligned) reference from the mixed signal.
//
// The original eraser works frame by frame with a Hann window of window_size =
// 2 * sample_step samples and 50 % overlap. Per frame it estimates, bin by bin,
// the transfer H = C / P from reference to microphone, with P the reference
// power and C the reference/mixed cross spectrum, both smoothed over frequency
// by repeated 3-bin averages, subtracts H * X from the mixed spectrum Y, and
// overlap-adds the inverse transform into the clean buffer. Two numeric forms
// run the same algorithm: fixed point (kissfft int16 FFT, int32 spectra, a
// per-frame block exponent before the inverse FFT) in portable_fixed/, float
// (kissfft float FFT) in portable_float/.
//
// Flow: input pairs go into two mirrored rings of window_size samples; each
// full window gives a frame, after which sample_step output samples are ready;
// the last sample_step clean samples always wait for the next frame's overlap.
// At start-up the first half window of output is primed with the mixed signal
// under the falling half of the window, which the first frame's rising half
// completes; at the end eraser_flush cross-fades from the last frame into the
// unprocessed signal and releases the raw remainder.
//
// The LPC eraser's configuration is parsed and kept but cannot run here.
#ifndef VOXLET_ECHO_CANCELLER_LEGACY_ERASER_H_
#define VOXLET_ECHO_CANCELLER_LEGACY_ERASER_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/echo_canceller_legacy/config.h"
#include "voxlet/frontend/circular_buffer.h"
#include "voxlet/frontend/kissfft.h"

namespace voxlet {

// One transform: its size, direction, numeric form and the bytes of kissfft
// working memory it needs (each stream owns that memory, in its FFT state).
struct EraserFftConfig {
  int32_t nfft;
  int32_t inverse;
  int32_t eraser_data_type;  // kEraserDataFixed or kEraserDataFloat
  uint32_t memory_bytes;
};

// Additional data of the eraser kind (nothing for the original eraser).
union EraserAdditionalData {
  int32_t none;
};

struct EraserData {
  int32_t frequency_smoothing_iterations;
  int32_t window_size;  // 2 * sample_step
  int16_t* window;      // [window_size], Q12 Hann
  int32_t sample_step;  // hop and output block, samples
  EraserFftConfig fft_data;        // forward, size F >= window_size (power of two)
  EraserFftConfig clean_ifft_data;  // inverse, size F
  int32_t eraser_type;
  EraserAdditionalData additional_data;
  int32_t eraser_data_type;
};

// Buffers of one transform. Fixed form: time_fixed / bins_fixed and
// config_fixed; float form: the _float members. input/output roles as for the
// aligner: forward transforms read time and write bins, the inverse reads bins
// and writes time. All buffers are F samples / F/2 + 1 bins.
struct EraserFftState {
  int16_t* time_fixed;
  KissFftI16Complex* bins_fixed;
  KissFftrI16Config* config_fixed;
  float* time_float;
  KissFftF32Complex* bins_float;
  KissFftrF32Config* config_float;
};

struct ComplexI32 {
  int32_t re;
  int32_t im;
};
struct ComplexF32 {
  float re;
  float im;
};

struct OriginalEraserState {
  int32_t num_bins;
  int32_t eraser_data_type;
  float* reference_frame_squared_float;             // [num_bins], float form only
  ComplexF32* reference_times_mixed_frame_float;    // [num_bins], float form only
  int32_t* reference_frame_squared_fixed;           // [num_bins], fixed form only
  ComplexI32* reference_times_mixed_frame_fixed;    // [num_bins], fixed form only
};

struct EraserState {
  CircularBuffer<int16_t> reference_sample_buffer;  // mirrored, capacity window_size
  CircularBuffer<int16_t> mixed_sample_buffer;      // mirrored, capacity window_size
  int16_t* clean_sample_buffer;                     // [window_size], overlap-add output
  int32_t clean_sample_buffer_used;                 // valid samples at its front
  EraserFftState reference_fft_state;
  EraserFftState mixed_fft_state;
  EraserFftState clean_ifft_state;
  int32_t num_bins;  // window_size / 2: the bins that are erased
  int32_t initial_samples_written;
  int32_t window_size;
  int16_t* fft_input_fixed_scratch;  // [window_size], float form only
  int32_t eraser_type;
  OriginalEraserState additional_state;
  int32_t eraser_data_type;
  ComplexI32* raw_erased_coefficients;  // [num_bins], fixed form only
  int16_t raw_erased_coefficients_scale_bits;
};

// Null for the LPC eraser (logged), an unknown eraser_data_type, a sample_step
// below 2 (logged as the erase's frame-size check), a window too large for the
// transform, or an exhausted arena.
EraserData* eraser_data_alloc(int32_t sample_rate, const EraserConfig* config, EraserData* target,
                              Arena* arena);
EraserState* eraser_state_alloc(const EraserData* data, EraserState* target, Arena* arena);
void eraser_state_reset(EraserState* state);

// Takes up to n sample pairs (reference null = silence) and writes at most
// `output_capacity` clean samples; *consumed gets the pairs taken. Returns the
// samples written.
int32_t eraser_process(const int16_t* reference, const int16_t* mixed, int32_t n,
                       const EraserData* data, EraserState* state, int16_t* output,
                       int32_t output_capacity, int32_t* consumed);

// Drains what the eraser holds at the end of a stream: the ready clean samples,
// then the cross-fade into the unprocessed signal and the raw remainder.
int32_t eraser_flush(const EraserData* data, EraserState* state, int16_t* output,
                     int32_t output_capacity);

// True while the eraser holds samples that eraser_flush would still release.
bool eraser_holds_samples(const EraserState* state);

// One frame of each numeric form (portable_fixed/, portable_float/): windows
// the next window_size samples of both rings, advances them by sample_step,
// erases and overlap-adds into the clean buffer.
void original_eraser_fixed_process_frame(const EraserData* data, EraserState* state);
void original_eraser_float_process_frame(const EraserData* data, EraserState* state);

// The erase's frame-size condition (frame_size = bins >= 2), checked in each
// form's unit with that unit's name; false (after logging) when it fails.
bool original_eraser_fixed_frame_size_ok(int32_t frame_size);
bool original_eraser_float_frame_size_ok(int32_t frame_size);

}  // namespace voxlet

#endif  // VOXLET_ECHO_CANCELLER_LEGACY_ERASER_H_
