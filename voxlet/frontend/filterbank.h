// Mel filterbank: triangular filters, evenly spaced in mel, over a power
// spectrum.
//
// mel(f) = 1127 ln(1 + f / 700), in single precision. With C channels between
// the band limits lo and hi there are C + 1 half-bands: half-band b covers the
// bins whose mel value lies in (centre[b-1], centre[b]], where
// centre[b] = mel(lo) + (b + 1) (mel(hi) - mel(lo)) / (C + 1) and
// centre[-1] = mel(lo). Channel c is the triangle rising over half-band c and
// falling over half-band c + 1, peaking at centre[c].
//
// Each bin j of half-band b has one entry e in two Q12 tables (4096 = 1.0),
// with h = (centre[b] - mel(j)) / (centre[b] - centre[b-1]):
//   weights[e]   = trunc(4096 h)        falling slope of channel b - 1
//   unweights[e] = trunc(4096 (1 - h))  rising slope of channel b
// so weights[e] + unweights[e] is 4095 or 4096. Bins are visited once per
// frame, from start_index to end_index - 1; the Nyquist bin is never used.
//
// A half-band narrower than a bin holds no bin. It is stored with frequency
// start 0, width 1 and weight start 0, and entry 0 of both tables is then a
// shared dummy whose weights are 0 (every other weight start moves up by one),
// so the accumulation needs no special case and such half-bands add 0.
//
// Accumulation (per frame, integer only): for half-band b = 0..C, the falling
// sum F starts from the previous half-band's rising sum U and U from 0; each
// bin adds P[j] * weights[e] to F and P[j] * unweights[e] to U (uint32 power
// times Q12 weight, 64-bit sums); then work[b - 1] = F. work[-1] receives the
// unused falling sum of half-band 0.
// Overflow: P < 2^32 and weights <= 4096 = 2^12, so each product is below 2^44
// and a channel sums fewer than 2^15 bins of each of two half-bands: < 2^60.
#ifndef VOXLET_FRONTEND_FILTERBANK_H_
#define VOXLET_FRONTEND_FILTERBANK_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/config.h"

namespace voxlet {

struct FilterbankData {
  int32_t num_channels;                // C
  int32_t num_channels_plus_1;         // C + 1 half-bands
  int16_t* channel_frequency_starts;   // [C + 1] first bin of each half-band
  int16_t* channel_weight_starts;      // [C + 1] first entry in weights/unweights
  int16_t* channel_widths;             // [C + 1] bins in the half-band (1 when empty)
  int32_t num_weights;                 // entries in weights and unweights
  int16_t* weights;                    // [num_weights] Q12 falling slope
  int16_t* unweights;                  // [num_weights] Q12 rising slope
  int32_t start_index;                 // first spectrum bin used
  int32_t end_index;                   // one past the last bin used (< spectrum_size)
  int32_t output_scale;                // multiplier of the log compression
  int32_t input_correction_bits;       // log2(fft_size) - 6, set by the front end
};

// Largest channel count accepted; keeps every index of the tables in int16.
constexpr int32_t kMaxFilterbankChannels = 32767;
// Largest spectrum (fft_size / 2 + 1) accepted, for the same reason.
constexpr int32_t kMaxFilterbankSpectrumSize = 16385;

// Builds `data` (arrays from the arena) for a spectrum of `spectrum_size` bins
// (fft_size / 2 + 1) at `sample_rate` Hz. Fails (returns false) when the arena
// or the heap is exhausted, when the channel count or the spectrum size is out
// of range ("Filterbank channels %d out of range [1, 32767].\n",
// "Filterbank spectrum size %d out of range [2, 16385].\n"), or when the upper
// band reaches the Nyquist bin ("Filterbank end_index is above spectrum
// size.\n"). Temporary arrays come from the C heap and are released before
// returning. input_correction_bits is left 0 for the caller to set.
bool filterbank_data_alloc(int32_t spectrum_size, int32_t sample_rate, const FilterbankConfig* config,
                           FilterbankData* data, Arena* arena);

// power_spectrum: uint32 power per bin, read at bins start_index..end_index - 1
// (and at bin 0 for empty half-bands, with weight 0). work: uint64[C] channel
// energies (Q12-weighted power), with one writable element at work[-1].
void filterbank_accumulate(const uint32_t* power_spectrum, const FilterbankData* data, uint64_t* work);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_FILTERBANK_H_
