// Builds a bank of overlapping triangular filters, evenly spaced on the mel scale, and applies it
// to a power spectrum. The frequency range is cut into one more half-band than there are channels,
// and each bin belongs to at most one half-band, where it is shared between the channel falling
// there and the one rising. Setup first walks the bins to size the weight tables, then fills them;
// accumulation needs only those tables and makes one pass over the half-bands.
#define VOXLET_UNIT "voxlet/frontend/filterbank"

#include "voxlet/frontend/filterbank.h"

#include <cmath>
#include <cstdlib>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

float mel(float hz) { return 1127.0f * log1pf(hz / 700.0f); }

// trunc(v) as a Q12 weight. Weights are fractions of one in [0, 1] for every
// bin inside its half-band; the clamp only keeps degenerate geometry (NaN or
// coinciding edges) from producing negative or oversized weights.
int16_t q12_weight(float v) {
  // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
  // be undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 4096.0f) return 4096;
  return static_cast<int16_t>(v);
}

}  // namespace

bool filterbank_data_alloc(int32_t spectrum_size, int32_t sample_rate, const FilterbankConfig* config,
                           FilterbankData* data, Arena* arena) {
  const int32_t channels = config->channels;
  if (channels < 1 || channels > kMaxFilterbankChannels) {
    log_message("Filterbank channels %d out of range [1, %d].\n", channels, kMaxFilterbankChannels);
    return false;
  }
  if (spectrum_size < 2 || spectrum_size > kMaxFilterbankSpectrumSize) {
    log_message("Filterbank spectrum size %d out of range [2, %d].\n", spectrum_size,
                kMaxFilterbankSpectrumSize);
    return false;
  }
  if (sample_rate < 1) return false;

  const int32_t half_bands = channels + 1;
  data->num_channels = channels;
  data->num_channels_plus_1 = half_bands;
  data->output_scale = config->output_scale;
  data->input_correction_bits = 0;
  if (!arena_alloc_array_of(static_cast<uint32_t>(half_bands), &data->channel_frequency_starts, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(half_bands), &data->channel_weight_starts, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(half_bands), &data->channel_widths, arena)) {
    return false;
  }

  // Scratch for the half-band edges, needed by both passes below, so each return before the final
  // free has to release it.
  float* centre = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(half_bands)));
  if (centre == nullptr) return false;

  const float mel_lo = mel(config->lower_band_limit);
  const float mel_hi = mel(config->upper_band_limit);
  const float mel_step = (mel_hi - mel_lo) / static_cast<float>(half_bands);
  for (int32_t b = 0; b < half_bands; ++b) {
    // Entry b is the right edge of half-band b and the peak of channel b; the last entry is the
    // upper band limit. With 3 channels over 0 to 400 mel the edges are 100, 200, 300 and 400, and
    // channel 1 rises from 100, peaks at 200 and ends at 300.
    centre[b] = mel_lo + mel_step * static_cast<float>(b + 1);
  }

  const float hz_per_bin = 0.5f * static_cast<float>(sample_rate) / static_cast<float>(spectrum_size - 1);
  // Rounds to the nearest bin and adds one, so the first bin lies above the lower edge. At 16000
  // Hz with 257 bins a bin is 31.25 Hz wide, and a limit of 125 Hz gives 4 + 1.5, truncated to 5.
  // A limit of 0 gives 1, which leaves out the DC bin.
  const int32_t start_index = trunc_float_to_i32_saturating(config->lower_band_limit / hz_per_bin + 1.5f);
  if (start_index < 0) {
    log_message("Filterbank start_index %d is below 0.\n", start_index);
    free(centre);
    return false;
  }

  // Walk the half-bands over consecutive bins. A bin at or beyond the last
  // bin (spectrum_size - 1, Nyquist) inside a half-band makes end_index reach
  // spectrum_size, which is refused below; the walk stops there.
  int32_t bin = start_index;
  int32_t num_weights = 0;
  bool have_dummy = false;
  bool beyond = false;
  for (int32_t b = 0; b < half_bands && !beyond; ++b) {
    int32_t width = 0;
    while (mel(static_cast<float>(bin + width) * hz_per_bin) <= centre[b]) {
      if (bin + width >= spectrum_size - 1) {
        beyond = true;
        break;
      }
      ++width;
    }
    if (beyond) break;
    if (width > 0) {
      data->channel_frequency_starts[b] = static_cast<int16_t>(bin);
      data->channel_weight_starts[b] = static_cast<int16_t>(num_weights);
      data->channel_widths[b] = static_cast<int16_t>(width);
      num_weights += width;
    } else {
      if (!have_dummy) {
        // Entry 0 becomes the shared all-zero entry of the empty half-bands.
        have_dummy = true;
        // Makes room at the front by moving the earlier half-bands up one entry. Widths 2, 0, 3
        // give weight starts 1, 0, 3 and 6 weights in total; later half-bands need no shift
        // because num_weights already counts the extra entry.
        for (int32_t e = 0; e < b; ++e) ++data->channel_weight_starts[e];
        num_weights += 1;
      }
      data->channel_frequency_starts[b] = 0;
      data->channel_weight_starts[b] = 0;
      data->channel_widths[b] = 1;
    }
    bin += width;
  }
  if (beyond) {
    log_message("Filterbank end_index is above spectrum size.\n");
    free(centre);
    return false;
  }

  data->num_weights = num_weights;
  if (!arena_alloc_array_of(static_cast<uint32_t>(num_weights), &data->weights, arena) ||
      !arena_alloc_array_of(static_cast<uint32_t>(num_weights), &data->unweights, arena)) {
    free(centre);
    return false;
  }

  int32_t end_index = 0;
  for (int32_t b = 0; b < half_bands; ++b) {
    // Once the shared entry exists, real half-bands start at entry 1 or later, so a weight start
    // of 0 marks an empty one. Without have_dummy the first real half-band, which then starts at
    // 0, could be mistaken for empty.
    const bool empty = data->channel_frequency_starts[b] == 0 && data->channel_weight_starts[b] == 0 &&
                       have_dummy;
    if (empty) continue;
    const float left = b == 0 ? mel_lo : centre[b - 1];
    const float right = centre[b];
    const int32_t first = data->channel_frequency_starts[b];
    const int32_t width = data->channel_widths[b];
    for (int32_t j = first; j < first + width; ++j) {
      const float m = mel(static_cast<float>(j) * hz_per_bin);
      // Falls from 1 at the left edge to 0 at the right. For h = 0.25 the bin gives 1024 to the
      // channel peaking at the left edge and 3072 to the one peaking at the right. Both are
      // truncated, so a pair can add up to 4095.
      const float h = (right - m) / (right - left);
      const int32_t e = data->channel_weight_starts[b] + (j - first);
      data->weights[e] = q12_weight(h * 4096.0f);
      data->unweights[e] = q12_weight((1.0f - h) * 4096.0f);
    }
    if (first + width > end_index) end_index = first + width;
  }
  free(centre);

  data->start_index = start_index;
  data->end_index = end_index;
  if (end_index >= spectrum_size) {
    log_message("Filterbank end_index is above spectrum size.\n");
    return false;
  }
  return true;
}

void filterbank_accumulate(const uint32_t* power_spectrum, const FilterbankData* data, uint64_t* work) {
  uint64_t rising = 0;
  for (int32_t b = 0; b < data->num_channels_plus_1; ++b) {
    // The rising sum of the previous half-band is the first half of the channel that falls in this
    // one, so carrying it over completes a channel per step.
    uint64_t falling = rising;
    rising = 0;
    const int32_t first = data->channel_frequency_starts[b];
    const int32_t width = data->channel_widths[b];
    const int16_t* w = data->weights + data->channel_weight_starts[b];
    const int16_t* u = data->unweights + data->channel_weight_starts[b];
    const uint32_t* p = power_spectrum + first;
    for (int32_t j = 0; j < width; ++j) {
      // A product stays below 2^44, and two half-bands hold fewer than 2^16 bins, so the 64-bit
      // sums cannot overflow.
      falling += mul_u32_to_u64(p[j], static_cast<uint32_t>(w[j]));
      rising += mul_u32_to_u64(p[j], static_cast<uint32_t>(u[j]));
    }
    // Half-band 0 has no falling channel, yet its sum is stored at work[-1], so work needs a
    // writable element in front. The rising sum of the last half-band is dropped.
    work[b - 1] = falling;
  }
}

}  // namespace voxlet
