// One processing loop of the always-on path, or of a peer library doing the
// same job, for counting its instructions under callgrind (bench/callgrind.sh).
//
//   callgrind_pipelines            lists the pipelines, one "name<TAB>what" a line
//   callgrind_pipelines NAME       builds NAME (models loaded, states created,
//                                  audio read), then runs its loop once, with
//                                  callgrind's collection switched on around the
//                                  loop only, and prints
//                                  "samples=<input samples> checksum=<hex>"
//
// Run it under `valgrind --tool=callgrind --collect-atstart=no`: the counts
// then cover nothing but the loop. Outside valgrind the client requests do
// nothing, so the checksum (FNV-1a, computed after the loop, over what it produced: feature
// vectors, posteriors, events, output samples) can be compared between builds
// to show that a change left the results as they were.
//
// Audio: testdata/endpointer/speech.wav (9.25 s of 16 kHz speech and pauses
// over a faint noise floor) for the 16 kHz pipelines; for the 48 kHz
// decimators, 10 s of noise plus two tones (as bench/decimation_bench.cc).
#include <valgrind/callgrind.h>

#include <soxr.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(VOXLET_HAVE_AUBIO)
#include <aubio/aubio.h>
#endif

#include "bench/file_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"
#include "voxlet/endpointer/dnn_endpointer.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/kissfft.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/frontend/window.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"

namespace {

using namespace voxlet;

constexpr int kRate = 16000;
constexpr int kBlock = 160;  // 10 ms at 16 kHz: what a live stream delivers per call

// What a loop produced, for its checksum. The loop only appends (into
// storage reserved beforehand); FNV-1a (64 bits) runs after the counted part.
struct Checksum {
  std::vector<uint8_t> bytes;
  Checksum() { bytes.reserve(size_t{64} << 20); }
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  template <typename T>
  void add_value(T v) {
    add(&v, sizeof v);
  }
  uint64_t fnv1a() const {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

using voxlet::bench::read_file;
using voxlet::bench::read_wav;

const std::vector<int16_t>& speech() {
  static const std::vector<int16_t> x = read_wav(std::string(VOXLET_SOURCE_DIR) + "/testdata/endpointer/speech.wav");
  return x;
}

// 10 s at `rate` of noise plus a 440 Hz tone and one at 0.4 x rate.
std::vector<int16_t> tones_and_noise(int rate) {
  std::mt19937 rng(1234);
  std::normal_distribution<double> noise(0, 1500);
  const double kPi = 3.14159265358979323846;
  std::vector<int16_t> x(static_cast<size_t>(rate) * 10);
  for (size_t i = 0; i < x.size(); ++i) {
    double v = 8000 * std::sin(2 * kPi * 440.0 * i / rate) + 4000 * std::sin(2 * kPi * 0.4 * i) + noise(rng);
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    x[i] = static_cast<int16_t>(std::lround(v));
  }
  return x;
}

// A loop ready to run, and the number of input samples it consumes.
struct Prepared {
  std::function<void(Checksum*)> loop;  // appends what it produced
  std::function<void(Checksum*)> after;  // optional: appends more, uncounted, after the loop
  size_t samples = 0;
};

// --- the front end ---

enum class FrontendVariant { kPlain, kNoiseReduction, kFull };

Prepared frontend_pipeline(FrontendVariant variant) {
  static Arena arena;
  arena_init_heap(&arena);
  FrontendConfig config = representative_frontend_config();
  if (variant != FrontendVariant::kFull) {
    config.auto_gain_control_config.enabled = 0;
    config.pcan_auto_gain_control_config.mode = 0;
  }
  if (variant == FrontendVariant::kPlain) config.spectral_subtraction_config.min_signal_remaining = 1.0f;
  const FrontendParams params{kRate};
  const FrontendData* data = frontend_data_alloc(&config, &params, -1, -1, nullptr, &arena);
  FrontendState* state = data != nullptr ? frontend_state_alloc(0, data, nullptr, &arena) : nullptr;
  if (state == nullptr) return {};
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  p.loop = [data, state, &x, n = p.samples](Checksum* out) {
    Checksum& sum = *out;
    const int32_t channels = data->filterbank_data.num_channels;
    for (size_t pos = 0; pos < n;) {
      pos += static_cast<size_t>(frontend_feed(x.data() + pos, kBlock, data, state));
      while (frontend_compute(data, state) == 1) {
        sum.add(state->stacker_cb.data + state->stacker_cb.read_index, sizeof(int16_t) * channels);
        frontend_advance(data, state);
      }
    }
  };
  return p;
}

// kissfft's int16 512-point real transform alone, on the windowed frames the
// front end transforms (25 ms frames every 10 ms of the same audio, windowed
// beforehand), counted per input sample like the front end: the part of the
// front end that is the dependency's own arithmetic.
Prepared kissfft_pipeline() {
  static Arena arena;
  arena_init_heap(&arena);
  FrontendConfig config = representative_frontend_config();
  const FrontendParams params{kRate};
  const FrontendData* data = frontend_data_alloc(&config, &params, -1, -1, nullptr, &arena);
  if (data == nullptr) return {};
  const int32_t size = data->fft_config.fft_size;
  KissFftrI16Config* fft = kiss_fftr_i16_config_alloc(size, false, &arena);
  if (fft == nullptr) return {};
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  auto frames = std::make_shared<std::vector<int16_t>>();
  for (size_t pos = 0; pos + static_cast<size_t>(data->frame_size) <= p.samples;
       pos += static_cast<size_t>(data->frame_step)) {
    frames->resize(frames->size() + static_cast<size_t>(size), 0);
    apply_window(x.data() + pos, data->window, data->frame_size, data->window_preemp, data->window_one_minus_preemp,
                 frames->data() + frames->size() - static_cast<size_t>(size));
  }
  const size_t count = frames->size() / static_cast<size_t>(size);
  const size_t bins = static_cast<size_t>(size / 2 + 1);
  auto spectra = std::make_shared<std::vector<KissFftI16Complex>>(count * bins);
  p.loop = [fft, frames, spectra, count, size, bins](Checksum*) {
    for (size_t f = 0; f < count; ++f) {
      kiss_fftr_i16_forward(fft, frames->data() + f * static_cast<size_t>(size), spectra->data() + f * bins);
    }
  };
  // Copying the spectra into the checksum would cost more under valgrind than
  // a transform's tenth: it happens after the count.
  p.after = [spectra](Checksum* out) { out->add(spectra->data(), sizeof(KissFftI16Complex) * spectra->size()); };
  return p;
}

// --- the endpointer and the hotword recognizer, with the bundled models ---

LoadedModel* load_model(const char* file, bool hotword) {
  const std::vector<uint8_t> b = read_file(std::string(VOXLET_SOURCE_DIR) + "/testdata/models/" + file);
  if (b.empty()) return nullptr;
  uint8_t* copy = model_copy_alloc(static_cast<uint32_t>(b.size()));
  if (copy == nullptr) return nullptr;
  memcpy(copy, b.data(), b.size());
  const uint32_t size = static_cast<uint32_t>(b.size());
  return hotword ? load_hotword_model(copy, size, kRate, 1) : load_endpointer_model(copy, size, kRate);
}

Prepared endpointer_pipeline(const char* file) {
  LoadedModel* model = load_model(file, false);
  if (model == nullptr) return {};
  static Arena arena;
  arena_init_heap(&arena);
  DnnEndpointerState* s =
      dnn_endpointer_state_create(static_cast<const DnnEndpointerData*>(model->data), &arena);
  if (s == nullptr) return {};
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  p.loop = [s, &x, n = p.samples](Checksum* out) {
    Checksum& sum = *out;
    for (size_t pos = 0; pos < n; pos += kBlock) {
      int32_t offset = 0;
      for (;;) {
        int32_t consumed = 0;
        int64_t t = 0;
        int32_t event = 0;
        const int stepped = dnn_endpointer_process(s, x.data() + pos + offset, kBlock - offset, &consumed, &t, &event);
        offset += consumed;
        if (!stepped) break;
        sum.add_value(event);
        sum.add_value(t);
        if (s->nn_output_ready) sum.add(s->nn_output_posteriors, sizeof(uint16_t) * s->num_nn_outputs);
      }
    }
  };
  return p;
}

// Which stages run: the cascade as shipped, the fine network on every step,
// or the front end and the coarse network alone (its threshold raised out
// of reach, so the fine network never starts).
enum class Stages { kCascade, kFineAlwaysOn, kCoarseOnly };

Prepared hotword_pipeline(const char* file, Stages stages) {
  LoadedModel* model = load_model(file, true);
  if (model == nullptr) return {};
  MicroHotwordData* data = static_cast<MicroHotwordData*>(model->data);
  if (stages == Stages::kFineAlwaysOn) micro_hotword_disable_coarse(data);
  if (stages == Stages::kCoarseOnly) {
    if (data->coarse_hotword_data == nullptr) return {};
    for (int32_t i = 0; i < data->coarse_hotword_data->num_hotwords; ++i) {
      data->coarse_hotword_data->hotwords[i].threshold = UINT16_MAX;  // scores are Q15, at most 32768
    }
  }
  static Arena arena;
  arena_init_heap(&arena);
  MicroHotwordState* s = micro_hotword_state_create(data, 0, &arena);
  if (s == nullptr) return {};
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  p.loop = [s, &x, n = p.samples](Checksum* out) {
    Checksum& sum = *out;
    for (size_t pos = 0; pos < n;) {
      int32_t consumed = 0;
      MicroHotwordResult result{};
      micro_hotword_process(s, x.data() + pos, kBlock, &consumed, &result);
      pos += static_cast<size_t>(consumed);
      sum.add_value(result.hotword_fired);
      sum.add(s->nn_state->output, sizeof(uint16_t) * s->num_nn_outputs);
      if (s->coarse_nn_state != nullptr) {
        sum.add(s->coarse_nn_state->output, sizeof(uint16_t) * s->coarse_num_nn_outputs);
      }
      if (result.hotword_fired) micro_hotword_state_reset(s);
    }
  };
  return p;
}

// --- decimation 48 kHz -> 16 kHz, in blocks of 1024 input samples ---

constexpr int kDecimationBlock = 1024;

const std::vector<int16_t>& decimation_input() {
  static const std::vector<int16_t> x = tones_and_noise(48000);
  return x;
}

Prepared decimation_pipeline() {
  static Arena arena;
  arena_init_heap(&arena);
  static DecimationData data;
  static DecimationState state;
  DecimationParams params;
  decimation_params_from_rates(48000, 16000, 4, &params);
  if (decimation_data_alloc(&params, &data, &arena) == nullptr ||
      decimation_state_alloc(&data, kDecimationBlock, &state, &arena) == nullptr) {
    return {};
  }
  static std::vector<int16_t> input(kDecimationBlock + extra_samples_needed(&data) + 64);
  static std::vector<int16_t> output(kDecimationBlock + 16);
  const std::vector<int16_t>& x = decimation_input();
  Prepared p;
  p.samples = x.size();
  p.loop = [&x](Checksum* out) {
    // The JNI layer's loop: decimate until a call neither consumes nor
    // produces, then move the unconsumed tail to the front.
    Checksum& sum = *out;
    size_t fill = 0;
    for (size_t pos = 0; pos < x.size();) {
      const size_t take = std::min(input.size() - fill, std::min<size_t>(kDecimationBlock, x.size() - pos));
      memcpy(input.data() + fill, x.data() + pos, take * sizeof(int16_t));
      fill += take;
      pos += take;
      int32_t consumed_total = 0;
      for (;;) {
        int32_t consumed = 0, made = 0;
        decimate(input.data() + consumed_total, static_cast<int32_t>(fill) - consumed_total, &data, &state,
                 &consumed, output.data(), static_cast<int32_t>(output.size()), &made);
        consumed_total += consumed;
        sum.add(output.data(), sizeof(int16_t) * static_cast<size_t>(made));
        if (consumed == 0 && made == 0) break;
      }
      fill -= static_cast<size_t>(consumed_total);
      memmove(input.data(), input.data() + consumed_total, fill * sizeof(int16_t));
    }
  };
  return p;
}

Prepared speexdsp_resampler_pipeline(int quality) {
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, 48000, 16000, quality, &err);
  if (st == nullptr) return {};
  speex_resampler_skip_zeros(st);
  const std::vector<int16_t>& x = decimation_input();
  Prepared p;
  p.samples = x.size();
  auto buffer = std::make_shared<std::vector<int16_t>>(kDecimationBlock);
  p.loop = [st, &x, buffer](Checksum* out) {
    Checksum& sum = *out;
    for (size_t pos = 0; pos < x.size();) {
      spx_uint32_t in_len = static_cast<spx_uint32_t>(std::min<size_t>(kDecimationBlock, x.size() - pos));
      spx_uint32_t out_len = static_cast<spx_uint32_t>(buffer->size());
      speex_resampler_process_int(st, 0, x.data() + pos, &in_len, buffer->data(), &out_len);
      sum.add(buffer->data(), sizeof(int16_t) * out_len);
      pos += in_len;
    }
  };
  return p;
}

Prepared soxr_pipeline(unsigned long recipe) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(48000, 16000, 1, &error, &io, &quality, nullptr);
  if (s == nullptr || error != nullptr) return {};
  const std::vector<int16_t>& x = decimation_input();
  Prepared p;
  p.samples = x.size();
  auto buffer = std::make_shared<std::vector<int16_t>>(kDecimationBlock);
  p.loop = [s, &x, buffer](Checksum* out) {
    Checksum& sum = *out;
    for (size_t pos = 0; pos < x.size();) {
      const size_t in_len = std::min<size_t>(kDecimationBlock, x.size() - pos);
      size_t used = 0, made = 0;
      soxr_process(s, x.data() + pos, in_len, &used, buffer->data(), buffer->size(), &made);
      sum.add(buffer->data(), sizeof(int16_t) * made);
      pos += used;
    }
  };
  return p;
}

// --- voice activity detectors ---

Prepared webrtc_vad_pipeline() {
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  apm->voice_detection()->Enable(true);
  apm->voice_detection()->set_frame_size_ms(10);
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  p.loop = [apm, &x, n = p.samples](Checksum* out) {
    Checksum& sum = *out;
    webrtc::AudioFrame frame;
    for (size_t pos = 0; pos < n; pos += kBlock) {
      frame.sample_rate_hz_ = kRate;
      frame.num_channels_ = 1;
      frame.samples_per_channel_ = kBlock;
      memcpy(frame.data_, x.data() + pos, kBlock * sizeof(int16_t));
      apm->ProcessStream(&frame);
      sum.add_value(static_cast<int32_t>(apm->voice_detection()->stream_has_voice()));
    }
  };
  return p;
}

Prepared speexdsp_vad_pipeline() {
  SpeexPreprocessState* st = speex_preprocess_state_init(kBlock, kRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  p.loop = [st, &x, n = p.samples](Checksum* out) {
    Checksum& sum = *out;
    std::vector<spx_int16_t> frame(kBlock);
    for (size_t pos = 0; pos < n; pos += kBlock) {
      memcpy(frame.data(), x.data() + pos, kBlock * sizeof(int16_t));
      sum.add_value(speex_preprocess_run(st, frame.data()));
    }
  };
  return p;
}

#if defined(VOXLET_HAVE_AUBIO)
// aubio's phase vocoder (512-point window, 160-sample hop) and then its mel
// filterbank (40 bands, 125 Hz to 7500 Hz) or its MFCC (13 coefficients).
Prepared aubio_pipeline(bool mfcc) {
  const uint_t win = 512, hop = kBlock, filters = 40;
  aubio_pvoc_t* pv = new_aubio_pvoc(win, hop);
  cvec_t* grain = new_cvec(win);
  fvec_t* in = new_fvec(hop);
  fvec_t* bands = new_fvec(filters);
  fvec_t* coeffs = new_fvec(13);
  aubio_filterbank_t* fb = new_aubio_filterbank(filters, win);
  aubio_mfcc_t* m = new_aubio_mfcc(win, filters, 13, kRate);
  if (pv == nullptr || fb == nullptr || m == nullptr) return {};
  aubio_filterbank_set_mel_coeffs(fb, kRate, 125, 7500);
  aubio_mfcc_set_mel_coeffs(m, 125, 7500);
  const std::vector<int16_t>& x = speech();
  Prepared p;
  p.samples = x.size() / kBlock * kBlock;
  p.loop = [=, &x, n = p.samples](Checksum* out) {
    Checksum& sum = *out;
    for (size_t pos = 0; pos < n; pos += hop) {
      for (uint_t i = 0; i < hop; ++i) in->data[i] = x[pos + i] / 32768.0f;
      aubio_pvoc_do(pv, in, grain);
      if (mfcc) {
        aubio_mfcc_do(m, grain, coeffs);
        sum.add(coeffs->data, sizeof(smpl_t) * 13);
      } else {
        aubio_filterbank_do(fb, grain, bands);
        sum.add(bands->data, sizeof(smpl_t) * filters);
      }
    }
  };
  return p;
}
#endif

struct Pipeline {
  const char* name;
  const char* what;
  std::function<Prepared()> prepare;
};

const std::vector<Pipeline>& pipelines() {
  static const std::vector<Pipeline> all = {
      {"frontend_plain", "front end, 40 channels, 25/10 ms, no noise reduction or gain control",
       [] { return frontend_pipeline(FrontendVariant::kPlain); }},
      {"frontend_nr", "front end with noise reduction",
       [] { return frontend_pipeline(FrontendVariant::kNoiseReduction); }},
      {"frontend_nr_agc_pcan", "front end with noise reduction, AGC and PCAN",
       [] { return frontend_pipeline(FrontendVariant::kFull); }},
      {"kissfft_i16_512", "kissfft's int16 512-point real transform alone, one per 160 samples",
       [] { return kissfft_pipeline(); }},
      {"endpointer", "endpointer, testdata/models/endpointer.data",
       [] { return endpointer_pipeline("endpointer.data"); }},
      {"endpointer_tflite", "endpointer, testdata/models/endpointer_tflite.data",
       [] { return endpointer_pipeline("endpointer_tflite.data"); }},
      {"hotword", "hotword always-on (front end + coarse), testdata/models/hey_cadence.data",
       [] { return hotword_pipeline("hey_cadence.data", Stages::kCascade); }},
      {"hotword_coarse", "hotword front end + coarse network alone (the fine network never starts)",
       [] { return hotword_pipeline("hey_cadence.data", Stages::kCoarseOnly); }},
      {"hotword_fine", "hotword with the fine network on every step",
       [] { return hotword_pipeline("hey_cadence.data", Stages::kFineAlwaysOn); }},
      {"hotword_tflite", "hotword always-on, testdata/models/hey_cadence_tflite.data",
       [] { return hotword_pipeline("hey_cadence_tflite.data", Stages::kCascade); }},
      {"decimation_48k_16k", "decimation 48 kHz -> 16 kHz", [] { return decimation_pipeline(); }},
      {"peer_speexdsp_q0", "speexdsp resampler 48 kHz -> 16 kHz, quality 0",
       [] { return speexdsp_resampler_pipeline(0); }},
      {"peer_speexdsp_q3", "speexdsp resampler 48 kHz -> 16 kHz, quality 3",
       [] { return speexdsp_resampler_pipeline(3); }},
      {"peer_soxr_quick", "soxr 48 kHz -> 16 kHz, quick", [] { return soxr_pipeline(SOXR_QQ); }},
      {"peer_soxr_low", "soxr 48 kHz -> 16 kHz, low quality", [] { return soxr_pipeline(SOXR_LQ); }},
      {"peer_webrtc_vad", "webrtc-audio-processing voice detection, 10 ms frames",
       [] { return webrtc_vad_pipeline(); }},
      {"peer_speexdsp_vad", "speexdsp preprocessor VAD (denoise and AGC off)",
       [] { return speexdsp_vad_pipeline(); }},
#if defined(VOXLET_HAVE_AUBIO)
      {"peer_aubio_filterbank", "aubio phase vocoder + 40-band mel filterbank",
       [] { return aubio_pipeline(false); }},
      {"peer_aubio_mfcc", "aubio phase vocoder + MFCC", [] { return aubio_pipeline(true); }},
#endif
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    for (const Pipeline& p : pipelines()) std::printf("%s\t%s\n", p.name, p.what);
    return 0;
  }
  for (const Pipeline& p : pipelines()) {
    if (argv[1] != std::string(p.name)) continue;
    Prepared prepared = p.prepare();
    if (!prepared.loop || prepared.samples == 0) {
      std::fprintf(stderr, "callgrind_pipelines: %s could not be set up\n", p.name);
      return 1;
    }
    Checksum produced;
    CALLGRIND_TOGGLE_COLLECT;
    prepared.loop(&produced);
    CALLGRIND_TOGGLE_COLLECT;
    if (prepared.after) prepared.after(&produced);
    const uint64_t checksum = produced.fnv1a();
    std::printf("samples=%zu checksum=%016llx\n", prepared.samples, static_cast<unsigned long long>(checksum));
    return 0;
  }
  std::fprintf(stderr, "callgrind_pipelines: unknown pipeline %s (run without arguments for the list)\n", argv[1]);
  return 2;
}
