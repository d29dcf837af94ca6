// Test signals for the echo canceller's tests and benchmarks.
#ifndef VOXLET_ECHO_CANCELLER_TESTING_SIGNALS_H_
#define VOXLET_ECHO_CANCELLER_TESTING_SIGNALS_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace voxlet {
namespace testing {

// Deterministic white noise, uniform in [-amplitude, amplitude].
inline std::vector<int16_t> noise(size_t n, int amplitude, uint32_t seed) {
  std::vector<int16_t> x(n);
  uint32_t s = seed;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const int32_t u = static_cast<int32_t>(s >> 16) - 32768;  // -32768 .. 32767
    x[i] = static_cast<int16_t>(u * amplitude / 32768);
  }
  return x;
}

// y[n] = x[n - delay] (zeros before), through a short FIR echo path, scaled by
// gain and saturated.
inline std::vector<int16_t> echo_of(const std::vector<int16_t>& x, size_t delay, double gain,
                                    const std::vector<double>& taps = {0.6, 0.3, -0.15, 0.05}) {
  std::vector<int16_t> y(x.size(), 0);
  for (size_t n = 0; n < x.size(); ++n) {
    double acc = 0;
    for (size_t k = 0; k < taps.size(); ++k) {
      if (n >= delay + k) acc += taps[k] * x[n - delay - k];
    }
    acc *= gain;
    if (acc > 32767) acc = 32767;
    if (acc < -32768) acc = -32768;
    y[n] = static_cast<int16_t>(std::lround(acc));
  }
  return y;
}

inline std::vector<int16_t> mix(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  std::vector<int16_t> y(a.size());
  for (size_t n = 0; n < a.size(); ++n) {
    int32_t v = int32_t{a[n]} + (n < b.size() ? b[n] : 0);
    y[n] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
  return y;
}

inline double energy(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Echo return loss enhancement in dB: echo energy in the microphone over the
// energy of what is left of it (output minus the wanted signal).
inline double erle_db(const std::vector<int16_t>& echo, const std::vector<int16_t>& output,
                      const std::vector<int16_t>& wanted, size_t from, size_t to) {
  double e_echo = 0, e_left = 0;
  for (size_t n = from; n < to && n < output.size(); ++n) {
    e_echo += static_cast<double>(echo[n]) * echo[n];
    const double r = static_cast<double>(output[n]) - (n < wanted.size() ? wanted[n] : 0);
    e_left += r * r;
  }
  if (e_left <= 0) e_left = 1e-9;
  return 10.0 * std::log10(e_echo / e_left);
}

// Headerless 16-bit little-endian PCM from a file; empty when unreadable.
inline std::vector<int16_t> read_raw_s16le(const std::string& path) {
  std::vector<int16_t> x;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return x;
  unsigned char b[2];
  while (fread(b, 1, 2, f) == 2) {
    x.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8))));
  }
  fclose(f);
  return x;
}

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_ECHO_CANCELLER_TESTING_SIGNALS_H_
