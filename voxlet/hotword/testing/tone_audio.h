// Test audio for the demo tone hotword model (testdata/hotword): 16 kHz
// mono int16, built from tones, harmonic "voices", silence and a faint noise
// floor. Deterministic: the noise comes from a fixed linear congruential
// generator, and every segment starts and ends with a 5 ms raised-cosine ramp.
//
//   ToneAudio a;
//   a.silence(300).hotword(kVoiceHigh).silence(300);   // a.samples
//
// The hotword is 250 ms near 800 Hz then 250 ms near 1600 Hz, each tone
// mixed with the speaker's voice. testdata/hotword/make_tone_audio.py writes
// the same kind of audio for the command-line demo.
#ifndef VOXLET_HOTWORD_TESTING_TONE_AUDIO_H_
#define VOXLET_HOTWORD_TESTING_TONE_AUDIO_H_

#include <cmath>
#include <cstdint>
#include <vector>

namespace voxlet {
namespace testing {

constexpr int32_t kToneSampleRate = 16000;
constexpr double kLowTone = 800.0;
constexpr double kHighTone = 1600.0;

// A harmonic voice: fundamental `f0`, harmonics weighted by a Gaussian
// spectral envelope around `formant` (Hz) of width `width`.
struct Voice {
  double f0;
  double formant;
  double width;
};

constexpr Voice kVoiceNone = {0.0, 0.0, 1.0};
constexpr Voice kVoiceHigh = {140.0, 2900.0, 400.0};  // energy near 2.5-3.2 kHz
constexpr Voice kVoiceLow = {110.0, 380.0, 120.0};    // energy near 300-500 Hz

class ToneAudio {
 public:
  std::vector<int16_t> samples;

  ToneAudio& silence(int32_t ms) { return segment(ms, 0.0, 0.0, kVoiceNone, 0.0); }
  ToneAudio& tone(double hz, int32_t ms, double amplitude = 8000.0) {
    return segment(ms, hz, amplitude, kVoiceNone, 0.0);
  }
  ToneAudio& voice(const Voice& v, int32_t ms, double amplitude = 3000.0) {
    return segment(ms, 0.0, 0.0, v, amplitude);
  }
  // The two-tone hotword spoken by `v`; `scale` scales the tones.
  ToneAudio& hotword(const Voice& v, double scale = 1.0, int32_t ms_per_tone = 250) {
    segment(ms_per_tone, kLowTone, 8000.0 * scale, v, 3000.0);
    return segment(ms_per_tone, kHighTone, 8000.0 * scale, v, 3000.0);
  }
  // The tones in the wrong order.
  ToneAudio& reversed(const Voice& v, int32_t ms_per_tone = 250) {
    segment(ms_per_tone, kHighTone, 8000.0, v, 3000.0);
    return segment(ms_per_tone, kLowTone, 8000.0, v, 3000.0);
  }

  // One segment: a tone of `hz` (0: none) plus a voice of `voice_amplitude`,
  // over the noise floor.
  ToneAudio& segment(int32_t ms, double hz, double amplitude, const Voice& v,
                     double voice_amplitude) {
    const int32_t n = ms * kToneSampleRate / 1000;
    const int32_t ramp = 5 * kToneSampleRate / 1000;
    for (int32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(position_++) / kToneSampleRate;
      double gain = 1.0;
      if (i < ramp) gain = 0.5 - 0.5 * std::cos(M_PI * i / ramp);
      if (n - 1 - i < ramp) gain = 0.5 - 0.5 * std::cos(M_PI * (n - 1 - i) / ramp);
      double x = 0.0;
      if (hz > 0.0) x += amplitude * std::sin(2.0 * M_PI * hz * t);
      if (v.f0 > 0.0) {
        for (int h = 1; v.f0 * h < 4000.0; ++h) {
          const double f = v.f0 * h;
          const double d = (f - v.formant) / v.width;
          x += voice_amplitude * std::exp(-0.5 * d * d) * std::sin(2.0 * M_PI * f * t + h);
        }
      }
      x *= gain;
      lcg_ = lcg_ * 1664525u + 1013904223u;
      x += static_cast<double>(static_cast<int32_t>(lcg_ >> 16) - 32768) / 300.0;
      if (x > 32767.0) x = 32767.0;
      if (x < -32768.0) x = -32768.0;
      samples.push_back(static_cast<int16_t>(std::lrint(x)));
    }
    return *this;
  }

 private:
  int64_t position_ = 0;
  uint32_t lcg_ = 12345u;
};

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_HOTWORD_TESTING_TONE_AUDIO_H_
