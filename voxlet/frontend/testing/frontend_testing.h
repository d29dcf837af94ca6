// Test helpers of the front end: deterministic audio and a driver that runs a
// front end over it, collecting every stacked window.
#ifndef VOXLET_FRONTEND_TESTING_FRONTEND_TESTING_H_
#define VOXLET_FRONTEND_TESTING_FRONTEND_TESTING_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "voxlet/frontend/frontend.h"

namespace voxlet {
namespace testing {

// Speech-like test audio at 16 kHz: two tones with a slow level change, a
// rising chirp and white noise from a fixed linear congruential generator.
// Integer rounding of the tones makes it depend on the platform's sin() only
// through its last bits; tests compare a front end against itself on it.
inline std::vector<int16_t> synthetic_audio(int32_t samples, uint32_t seed = 1) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  uint32_t lcg = seed;
  for (int32_t n = 0; n < samples; ++n) {
    const double t = n / 16000.0;
    const double level = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
    double v = 3000.0 * level * std::sin(2 * M_PI * 440.0 * t) + 1500.0 * std::sin(2 * M_PI * 2300.0 * t);
    v += 2000.0 * std::sin(2 * M_PI * (200.0 * t + 1500.0 * t * t));
    lcg = lcg * 1664525u + 1013904223u;
    v += static_cast<double>(static_cast<int32_t>(lcg >> 16) - 32768) / 40.0;
    out[static_cast<size_t>(n)] = static_cast<int16_t>(std::lrint(v));
  }
  return out;
}

// The current stacked window (stacker_out_frame_size values from the read
// position).
inline std::vector<int16_t> current_window(const FrontendData* data, const FrontendState* state) {
  const CircularBuffer<int16_t>* cb = &state->stacker_cb;
  std::vector<int16_t> w(static_cast<size_t>(data->stacker_out_frame_size));
  for (int32_t i = 0; i < data->stacker_out_frame_size; ++i) {
    w[static_cast<size_t>(i)] = cb->data[(cb->read_index + i) % cb->capacity];
  }
  return w;
}

// Feeds `audio` in chunks of the given sizes (cycled; 0 allowed) and returns
// every window served, advancing after each.
inline std::vector<std::vector<int16_t>> run_windows(const FrontendData* data, FrontendState* state,
                                                     const std::vector<int16_t>& audio,
                                                     const std::vector<int32_t>& chunks) {
  std::vector<std::vector<int16_t>> windows;
  size_t pos = 0;
  size_t k = 0;
  int32_t stalled = 0;
  while (pos < audio.size() && stalled < 1000) {
    int32_t n = chunks[k++ % chunks.size()];
    if (static_cast<size_t>(n) > audio.size() - pos) n = static_cast<int32_t>(audio.size() - pos);
    const int32_t accepted = frontend_feed(audio.data() + pos, n, data, state);
    pos += static_cast<size_t>(accepted);
    stalled = accepted == 0 ? stalled + 1 : 0;
    while (frontend_compute(data, state) == 1) {
      windows.push_back(current_window(data, state));
      frontend_advance(data, state);
    }
  }
  return windows;
}

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_FRONTEND_TESTING_FRONTEND_TESTING_H_
