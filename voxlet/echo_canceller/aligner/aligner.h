// Reference aligner: finds the offset between the played reference and the
// microphone (mixed) signal.
//
// Method. Each stream is reduced to one bit per sample, the sign of the
// sample-to-sample slope (1 when the sample did not fall below the previous
// one). A window of the most recent reference bits (h of them) and a shorter
// window of the most recent mixed bits (g) are mapped to +-1 in Q14 and
// cross-correlated with kissfft's int16 real FFT (N = smallest power of two
// >= h + g - 1). The lag k in 1 ... h - g - 1 with the largest absolute
// correlation is the peak; the correlation there divided by g is the
// confidence (Q15). Once the confidence reaches the threshold the aligner
// latches for good and the caller stops feeding it.
//
// Searching again. Without sliding, the reference window stays put while the
// mixed window moves on, so each estimate looks for a later echo than the one
// before. Once the next estimate could only find an echo trailing the
// reference by more than the two windows together, the search starts over on
// fresh audio: both windows are emptied, the reference is taken up to the
// mixed stream's position (what it skips is only counted) and the first
// windows are filled again, so the same lags are covered as from the start of
// the stream. Estimates before that point are the ones a search that never
// starts over makes.
//
// Pairing. After an estimate, mixed sample n pairs with reference sample
// n + aligner_alignment_index(). The echo delay is minus that index: reference
// sample r is heard as mixed sample r + delay, so the delay is positive when
// the echo arrives after its reference (the usual case when both streams start
// together) and the index is then negative. The lag reported in the result,
// (h - g) - peak, is how many more reference samples than mixed samples must
// be held back so that the oldest held samples of both belong together.
//
// Records follow the Config/Data/State convention: AlignerData is derived once
// from AlignerConfig and the sample rate; AlignerState is per stream. All of
// their memory comes from the caller's arena; processing allocates nothing.
#ifndef VOXLET_ECHO_CANCELLER_ALIGNER_ALIGNER_H_
#define VOXLET_ECHO_CANCELLER_ALIGNER_ALIGNER_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/echo_canceller/config.h"
#include "voxlet/frontend/kissfft.h"

namespace voxlet {

struct AlignerParams {
  int32_t sample_rate;  // Hz
};

// One transform size of the FFT set: the size and the working memory kissfft
// needs for it (the per-stream memory itself lives in the state).
struct AlignerFftConfig {
  int32_t nfft;         // points
  int32_t inverse;      // 1 for the inverse transform
  uint32_t memory_bytes;  // kissfft configuration bytes for this size
};

struct AlignerData {
  uint32_t min_reference_samples;
  uint32_t max_reference_samples;
  uint32_t min_mixed_samples;
  uint32_t max_mixed_samples;
  int32_t max_fft_shift;  // bit length of E, the largest transform size (0 when none)
  int32_t num_ffts;       // sizes E, E/2, ... down to the smallest one needed
  AlignerFftConfig* sample_fft_data;   // [num_ffts], forward, size E >> i
  AlignerFftConfig* inverse_fft_data;  // [num_ffts], inverse, size E >> i
  int32_t latch_threshold;             // Q15
  uint32_t signal_step_samples;
  int32_t slide_reference_signal;
};

// A ring of bits, one int32 (0 or 1) per bit.
struct CircularBitBuffer {
  uint32_t capacity;
  int32_t* buffer;  // [capacity]
  uint32_t write;   // next slot to write
  int32_t wrapped;  // 1 once write wrapped (the ring is then full)
};

// One transform of one size. input_size and output_size count the elements of
// the input and output buffers that this size uses: samples and bins
// (size/2 + 1) for a forward transform, bins and samples for an inverse one.
// All entries of one role share the buffers of entry 0 (the largest size).
struct AlignerFftState {
  int32_t input_size;
  int32_t output_size;
  int16_t* time;                // forward: input; inverse: output
  KissFftI16Complex* bins;      // forward: output; inverse: input
  KissFftrI16Config* config;    // kissfft's twiddles and scratch for this size
};

struct AlignerState {
  CircularBitBuffer reference_bit_buffer;  // capacity max_reference_samples
  CircularBitBuffer mixed_bit_buffer;      // capacity max_mixed_samples
  int16_t prev_reference_sample;
  int16_t prev_mixed_sample;
  uint64_t reference_count;  // reference samples taken since reset
  uint64_t mixed_count;      // mixed samples taken since reset
  int32_t num_ffts;
  AlignerFftState* reference_fft_state;  // [num_ffts]
  AlignerFftState* mixed_fft_state;      // [num_ffts]
  AlignerFftState* inverse_fft_state;    // [num_ffts]
  int32_t latched;
  uint32_t num_reference_samples_needed_for_next_step;
  uint32_t num_mixed_samples_needed_for_next_step;
  // Size index of the reference spectrum held in reference_fft_state's shared
  // output buffer, or -1 when that buffer holds none of the current reference
  // bits: a reference window that has not moved is not transformed again.
  int32_t reference_spectrum_fft_index;
  // 1 when the search starts over as soon as mixed audio is offered (see
  // above); set by the estimate that ends a search, so that the state stays as
  // that estimate left it until then.
  int32_t restart_pending;
};

struct AlignerResult {
  int32_t latched;
  int32_t estimated_lag;           // (h - g) - peak; 0 when the estimate failed
  int32_t confidence;              // Q15; 0 when the estimate failed
  int32_t peak_correlation_index;  // -1 when no valid peak was found
};

// Derives the data; null when the sample rate or the signal step is not
// positive (logged as failed checks), when a transform size is unusable or
// when the arena is exhausted.
AlignerData* aligner_data_alloc(const AlignerParams* params, const AlignerConfig* config,
                                AlignerData* target, Arena* arena);

// Bit buffers, the three FFT-state arrays, and the first needed-sample counts.
AlignerState* aligner_state_alloc(const AlignerData* data, AlignerState* target, Arena* arena);

// Clears bits, previous samples, counts, FFT buffers and the latch; keeps the
// two needed-sample counts.
void aligner_state_reset(AlignerState* state);

void aligner_result_init(AlignerResult* result);

// Takes at most the needed counts from the fronts of the two inputs (reported
// in *reference_taken and *mixed_taken) and, once both are satisfied, makes an
// estimate into `result` and returns 1; returns 0 when more input is needed.
// Calling it after the state latched ends the process.
int32_t aligner_process(const int16_t* reference, uint32_t reference_count,
                        const int16_t* mixed, uint32_t mixed_count, const AlignerData* data,
                        AlignerState* state, AlignerResult* result, uint32_t* reference_taken,
                        uint32_t* mixed_taken);

// Position in the reference stream of the sample that lines up with mixed
// sample 0, by the last estimate (wrapping 32-bit arithmetic): mixed sample n
// pairs with reference sample n + index, and the echo delay is -index.
int32_t aligner_alignment_index(const AlignerState* state, const AlignerResult* result);

// Bits held by a bit buffer.
inline uint32_t circular_bit_buffer_valid(const CircularBitBuffer* b) {
  return b->wrapped ? b->capacity : b->write;
}

}  // namespace voxlet

#endif  // VOXLET_ECHO_CANCELLER_ALIGNER_ALIGNER_H_
