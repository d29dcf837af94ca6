// Time-domain automatic gain control (AGC) with a lookahead delay, run on the
// raw samples before framing.
//
// Gains are Q9 (512 = x1). Every input sample x_in enters a delay line of
// buffer_samples samples and the sample x_out that entered buffer_samples
// samples earlier leaves it (a fresh delay line holds zeros); x_out is written
// to the framer as
//   p = x_out * gain_current;  -32768 if p < -2^24, 32767 if p >= 2^24, else floor(p / 512).
// So the gain decided from a stretch of audio is applied to that stretch
// (the lookahead), and the front end sees the audio buffer_samples later.
//
// Per input sample (m = |x_in|, |-32768| = 32768):
//  * chunk_max_level tracks the peak of the current chunk (num_samples_in_chunk
//    samples, 100 ms);
//  * every ramp_step_samples samples (a ramp step): at the end of a chunk the
//    chunk statistics are updated (below); then the emergency check; then
//    gain_current moves by ramp_step_samples * k / num_samples_in_chunk of the
//    way to gain_target, with k = 5 while the emergency decay is on, else 1;
//  * on every other sample only the emergency check: if gain_current * m >
//    2^24 (the sample would clip), the emergency decay is switched on and
//    gain_target lowered to at most 4/5 of 2^24 / m.
// Chunk update with the chunk peak o: the first chunk peaking at 164 or more
// seeds two running distributions (signal and noise peaks, mean and
// variance); each nonzero peak is classed as signal or noise (above the signal
// mean, below the noise mean, or by the nearer distribution in units of its
// variance, then with weight 3) and updates its class. The gain target is
// 2^24 / (max_snr * min(signal_mean + sd_signal, noise_mean + sd_noise)) when
// the distributions overlap (at most max_noise_gain), else 4/5 of
// 2^24 / (signal_mean + sd_signal) (at most max_signal_gain); at least 512 and
// never so high that o would clip. The emergency decay is on after a chunk
// whose peak clips at the current gain.
//
// Chunk updates happen only on ramp-step boundaries, so num_samples_in_chunk
// is expected to be a whole number of ramp steps (true for the default 10 ms
// steps at any sample rate divisible by 100).
#ifndef VOXLET_FRONTEND_AUTO_GAIN_CONTROL_H_
#define VOXLET_FRONTEND_AUTO_GAIN_CONTROL_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/circular_buffer.h"
#include "voxlet/frontend/config.h"

namespace voxlet {

struct AutoGainControlData {
  int32_t num_samples_in_chunk;  // sample_rate / 10 (100 ms)
  uint32_t max_signal_gain;      // Q9
  uint32_t max_noise_gain;       // Q9
  uint16_t max_snr;              // low 16 bits of the configured value
  int32_t enabled;               // boolean
  int32_t buffer_samples;        // lookahead; when enabled a multiple of ramp_step_samples
  int32_t ramp_step_samples;     // ramp_step_ms * sample_rate / 1000
};

struct AutoGainControlState {
  int32_t signal_mean;                // running mean of chunk peaks classed as signal
  uint32_t signal_variance;           // running variance of those peaks
  int32_t noise_mean;                 // running mean of chunk peaks classed as noise
  uint32_t noise_variance;
  uint32_t gain_target;               // Q9, where the ramp goes
  uint32_t gain_current;              // Q9, applied to the samples
  int32_t use_emergency_gain_decay;   // 1 while clipping threatens
  uint16_t chunk_max_level;           // peak magnitude in the current chunk
  int32_t init_done;                  // statistics seeded
  int32_t chunk_index;                // samples in the current chunk
  CircularBuffer<int16_t> lookahead_cb;  // delay line of buffer_samples samples (none when disabled)
  int32_t sample_cache_size;          // block length: buffer_samples (0 when disabled)
  int16_t* sample_cache;              // [sample_cache_size] delayed samples being gained
  int32_t chunk_index_modulo_counter; // samples since the last ramp step
};

// Reset values of the statistics.
constexpr uint32_t kAgcInitialVariance = 1073741;
constexpr uint32_t kAgcUnityGain = 512;

// Derives `data`. Fails (false) when sample_rate * trunc(buffer_ms) is below
// 1000 (a buffer below one sample; nothing logged, whether or not the AGC is
// enabled), and, with the AGC enabled, when ramp_step_samples,
// num_samples_in_chunk or max_snr would be 0 (each would divide by zero) or a
// size overflows int32 ("AutoGainControlData.%s would be %lld; it must be at
// least 1.\n").
bool auto_gain_control_data_init(const AutoGainControlConfig* config, int32_t sample_rate,
                                 AutoGainControlData* data);

// Delay line and cache (buffer_samples each when enabled, none otherwise),
// built in `state`; the state is reset. Returns false when the arena is exhausted.
bool auto_gain_control_state_alloc(const AutoGainControlData* data, AutoGainControlState* state,
                                   Arena* arena);

// Statistics and gains back to their reset values, delay line zeroed.
void auto_gain_control_state_reset(AutoGainControlState* state);

// Gains `count` samples (delayed by the lookahead) and writes `count` samples to
// `framer`, which must have room for them. With the AGC disabled the samples
// are written unchanged.
void agc_process(const int16_t* input, int32_t count, const AutoGainControlData* data,
                 AutoGainControlState* state, CircularBuffer<int16_t>* framer);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_AUTO_GAIN_CONTROL_H_
