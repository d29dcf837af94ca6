// Quality and delay of the decimator next to speexdsp's and soxr's
// resamplers, for 48000, 44100 and 22050 Hz inputs taken to 16000 Hz:
//   delay      output samples between an impulse going in and the largest
//              output sample (at 16 kHz; 16 samples = 1 ms);
//   SINAD      of a 1 kHz tone at half full scale: the power of the 1 kHz
//              sinusoid fitted to the output by least squares over the power
//              of what is left (noise, distortion, imaging), in dB;
//   9 kHz      the level of a 9 kHz tone (above the new Nyquist frequency,
//              so whatever passes aliases to 7 kHz) at the output relative to
//              the input, in dB (more negative = better rejected).
// The first and last 0.1 s of every output are left out of the measures.
// Each engine streams its input in blocks of 1024 samples, as
// DecimatingInputStream does.
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"

namespace {

constexpr int kOutRate = 16000;
constexpr int kBlock = 1024;
constexpr double kPi = 3.14159265358979323846;

enum Engine { kVoxlet, kSpeexQ0, kSpeexQ3, kSoxrQuick, kSoxrLow, kEngines };
const char* const kNames[kEngines] = {"voxlet", "speexdsp q0", "speexdsp q3", "soxr quick", "soxr low"};

std::vector<int16_t> run_voxlet(int rate, const std::vector<int16_t>& x) {
  voxlet::Arena arena;
  voxlet::arena_init_heap(&arena);
  voxlet::DecimationParams params;
  voxlet::decimation_params_from_rates(rate, kOutRate, 4, &params);
  voxlet::DecimationData data;
  voxlet::DecimationState state;
  std::vector<int16_t> y;
  if (voxlet::decimation_data_alloc(&params, &data, &arena) == nullptr ||
      voxlet::decimation_state_alloc(&data, kBlock, &state, &arena) == nullptr) {
    voxlet::arena_release(&arena);
    return y;
  }
  std::vector<int16_t> input(kBlock + voxlet::extra_samples_needed(&data) + 64);
  std::vector<int16_t> output(kBlock + 16);
  size_t fill = 0;
  for (size_t pos = 0; pos < x.size();) {
    const size_t take = std::min(input.size() - fill, std::min<size_t>(kBlock, x.size() - pos));
    memcpy(input.data() + fill, x.data() + pos, take * sizeof(int16_t));
    fill += take;
    pos += take;
    int32_t used = 0;
    for (;;) {
      int32_t consumed = 0, made = 0;
      voxlet::decimate(input.data() + used, static_cast<int32_t>(fill) - used, &data, &state, &consumed,
                       output.data(), static_cast<int32_t>(output.size()), &made);
      used += consumed;
      y.insert(y.end(), output.begin(), output.begin() + made);
      if (consumed == 0 && made == 0) break;
    }
    fill -= static_cast<size_t>(used);
    memmove(input.data(), input.data() + used, fill * sizeof(int16_t));
  }
  voxlet::arena_release(&arena);
  return y;
}

std::vector<int16_t> run_speex(int rate, int quality, const std::vector<int16_t>& x) {
  int err = 0;
  std::vector<int16_t> y;
  SpeexResamplerState* st = speex_resampler_init(1, rate, kOutRate, quality, &err);
  if (st == nullptr) return y;
  std::vector<int16_t> out(kBlock);
  for (size_t pos = 0; pos < x.size();) {
    spx_uint32_t in_len = static_cast<spx_uint32_t>(std::min<size_t>(kBlock, x.size() - pos));
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(st, 0, x.data() + pos, &in_len, out.data(), &out_len);
    y.insert(y.end(), out.begin(), out.begin() + out_len);
    pos += in_len;
  }
  speex_resampler_destroy(st);
  return y;
}

std::vector<int16_t> run_soxr(int rate, unsigned long recipe, const std::vector<int16_t>& x) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  soxr_error_t error = nullptr;
  std::vector<int16_t> y;
  soxr_t s = soxr_create(rate, kOutRate, 1, &error, &io, &quality, nullptr);
  if (s == nullptr || error != nullptr) return y;
  std::vector<int16_t> out(kBlock);
  for (size_t pos = 0; pos < x.size();) {
    const size_t in_len = std::min<size_t>(kBlock, x.size() - pos);
    size_t used = 0, made = 0;
    soxr_process(s, x.data() + pos, in_len, &used, out.data(), out.size(), &made);
    y.insert(y.end(), out.begin(), out.begin() + made);
    pos += used;
  }
  soxr_delete(s);
  return y;
}

std::vector<int16_t> run(Engine e, int rate, const std::vector<int16_t>& x) {
  switch (e) {
    case kVoxlet: return run_voxlet(rate, x);
    case kSpeexQ0: return run_speex(rate, 0, x);
    case kSpeexQ3: return run_speex(rate, 3, x);
    case kSoxrQuick: return run_soxr(rate, SOXR_QQ, x);
    case kSoxrLow: return run_soxr(rate, SOXR_LQ, x);
    default: return {};
  }
}

std::vector<int16_t> tone(int rate, double hz, double seconds, double amplitude) {
  std::vector<int16_t> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate)));
  }
  return x;
}

// The output samples from 0.1 s to 0.1 s before the end (empty when too short).
std::pair<size_t, size_t> steady(const std::vector<int16_t>& y) {
  const size_t margin = kOutRate / 10;
  if (y.size() <= 2 * margin + kOutRate / 10) return {0, 0};
  return {margin, y.size() - margin};
}

// SINAD (dB) of a 1 kHz tone: least-squares fit of a sin + b cos + c.
double sinad_1khz(const std::vector<int16_t>& y) {
  const auto [lo, hi] = steady(y);
  if (lo == hi) return NAN;
  const double w = 2 * kPi * 1000.0 / kOutRate;
  // Normal equations of the three-term fit.
  double m[3][4] = {};
  for (size_t n = lo; n < hi; ++n) {
    const double basis[3] = {std::sin(w * n), std::cos(w * n), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * y[n];
    }
  }
  for (int p = 0; p < 3; ++p) {  // Gauss-Jordan on a well-conditioned 3x3
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double f = m[r][p] / m[p][p];
      for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
    }
  }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], k = m[2][3] / m[2][2];
  double signal = 0, rest = 0;
  for (size_t n = lo; n < hi; ++n) {
    const double fit = a * std::sin(w * n) + b * std::cos(w * n);
    signal += fit * fit;
    const double e = y[n] - fit - k;
    rest += e * e;
  }
  return 10 * std::log10(signal / std::max(rest, 1e-9));
}

double rms(const std::vector<int16_t>& y, size_t lo, size_t hi) {
  double s = 0;
  for (size_t n = lo; n < hi; ++n) s += static_cast<double>(y[n]) * y[n];
  return hi > lo ? std::sqrt(s / static_cast<double>(hi - lo)) : 0;
}

// Output level of a 9 kHz tone relative to the input's, dB.
double level_9khz(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
  const auto [lo, hi] = steady(y);
  if (lo == hi) return NAN;
  const double out = rms(y, lo, hi), in = rms(x, 0, x.size());
  return 20 * std::log10(std::max(out, 1e-3) / in);
}

// Output samples from the impulse's position (at 16 kHz) to the largest
// output magnitude.
long delay_samples(Engine e, int rate) {
  std::vector<int16_t> x(static_cast<size_t>(rate), 0);
  const size_t at = static_cast<size_t>(rate / 2);
  x[at] = 16384;
  const std::vector<int16_t> y = run(e, rate, x);
  size_t peak = 0;
  for (size_t n = 0; n < y.size(); ++n) {
    if (std::abs(y[n]) > std::abs(y[peak])) peak = n;
  }
  return static_cast<long>(peak) - std::lround(static_cast<double>(at) * kOutRate / rate);
}

}  // namespace

int main() {
  const int rates[] = {48000, 44100, 22050};
  std::printf("%-8s %-12s %8s %10s %10s\n", "input", "engine", "delay", "SINAD 1k", "9 kHz");
  for (int rate : rates) {
    const std::vector<int16_t> one_k = tone(rate, 1000, 2.0, 16384);
    const std::vector<int16_t> nine_k = tone(rate, 9000, 2.0, 16384);
    for (int e = 0; e < kEngines; ++e) {
      const Engine engine = static_cast<Engine>(e);
      std::printf("%-8d %-12s %8ld %8.1f dB %7.1f dB\n", rate, kNames[e], delay_samples(engine, rate),
                  sinad_1khz(run(engine, rate, one_k)), level_9khz(nine_k, run(engine, rate, nine_k)));
    }
  }
  std::printf("(delay in output samples at 16 kHz; SINAD of a half-scale 1 kHz tone; level of a 9 kHz tone\n"
              " relative to the input, which aliases to 7 kHz)\n");
  return 0;
}
