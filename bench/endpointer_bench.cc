// Cost of the whole endpointer (front end + network + state machine) per
// second of 16 kHz audio, with the demo model of testdata/endpointer and with
// a representative-size model, side by side with two voice activity
// detectors on the same audio: webrtc-audio-processing's VoiceDetection
// (10 ms frames, nothing else enabled) and speexdsp's preprocessor VAD
// (10 ms frames, denoise and gain control off).
//
// Representative model: the representative front end (40 channels, spectral
// subtraction, fixed-point PCAN, time-domain AGC) with 7 frames of left and 2
// of right context and a 10 ms step, and a native network 400 -> 128 -> 128
// -> 2 (ReLU, fixed-point softmax) with seeded random weights.
//
// Counter "audio_seconds_per_second": seconds of audio processed per second
// of CPU time (higher is faster). After the runs a table gives the cost per
// second of audio and the ratio of each endpointer to each detector.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "bench/bench_util.h"
#include "bench/file_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/endpointer/dnn_endpointer.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/nn/testing/network_builder.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"

namespace {

using namespace voxlet;

constexpr int kRate = 16000;
constexpr int kFrame = 160;  // 10 ms

using voxlet::bench::read_file;

// The samples of the fixture's 16-bit mono WAV file.
const std::vector<int16_t>& audio() {
  static const std::vector<int16_t> samples =
      voxlet::bench::read_wav(std::string(VOXLET_SOURCE_DIR) + "/testdata/endpointer/speech.wav");
  return samples;
}

// The demo model, loaded once.
struct DemoModel {
  uint8_t* copy = nullptr;
  LoadedModel* model = nullptr;
  DemoModel() {
    std::vector<uint8_t> b = read_file(std::string(VOXLET_SOURCE_DIR) + "/testdata/endpointer/endpointer_model.bin");
    copy = model_copy_alloc(static_cast<uint32_t>(b.size()));
    if (copy == nullptr || b.empty()) return;
    memcpy(copy, b.data(), b.size());
    model = load_endpointer_model(copy, static_cast<uint32_t>(b.size()), kRate);
  }
  const DnnEndpointerData* data() const {
    return model ? static_cast<const DnnEndpointerData*>(model->data) : nullptr;
  }
};

// The representative model, built in memory once.
struct RepresentativeModel {
  Arena arena{};
  testing::NetworkBuilder net;
  DnnEndpointerData* data = nullptr;
  RepresentativeModel() {
    if (!arena_init_heap(&arena)) return;
    uint32_t seed = 12345;
    auto random_weights = [&](size_t n) {
      std::vector<int8_t> w(n);
      for (int8_t& v : w) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int8_t>(static_cast<int32_t>(seed >> 24) - 128);
      }
      return w;
    };
    net.layer(400, 128).weights(random_weights(400 * 128), 400).biases(std::vector<int32_t>(128, 0))
        .scale(2048).activation(0);
    net.layer(128, 128).weights(random_weights(128 * 128), 128).biases(std::vector<int32_t>(128, 0))
        .scale(512).activation(0);
    net.layer(128, 2).weights(random_weights(128 * 2), 128).biases({0, 0}).scale(256);
    net.output_function(1);
    DnnEndpointerDataFile file{};
    file.config.threshold = 0.5f;
    file.config.num_targets = 2;
    file.config.target_class = 0;
    file.config.frontend_config = representative_frontend_config();
    file.config.frontend_config.stacker_left_context = 7;
    file.config.frontend_config.stacker_right_context = 2;
    file.config.ep_machine_config = EndpointerMachineConfig{20, 15, 40, 15, 9, 8, 10, 12};
    file.ep_nn_config = net.config();
    DnnEndpointerParams params{FrontendParams{kRate}};
    data = dnn_endpointer_data_init(&file, &params, &arena);
  }
};

// Seconds of audio in the whole 10 ms frames of `x`: what one pass processes.
double whole_frames_seconds(const std::vector<int16_t>& x) {
  return static_cast<double>(x.size() / kFrame * kFrame) / kRate;
}

// One pass of the endpointer over the audio in 10 ms calls, draining each.
void bench_endpointer(benchmark::State& state, const DnnEndpointerData* data) {
  const std::vector<int16_t>& x = audio();
  if (data == nullptr || x.empty()) {
    state.SkipWithError("model or audio missing");
    return;
  }
  Arena arena;
  arena_init_heap(&arena);
  DnnEndpointerState* s = dnn_endpointer_state_create(data, &arena);
  if (s == nullptr) {
    state.SkipWithError("state");
    arena_release(&arena);
    return;
  }
  int64_t speech_steps = 0;
  for (auto _ : state) {
    dnn_endpointer_state_reset(s);
    for (size_t pos = 0; pos + kFrame <= x.size(); pos += kFrame) {
      int32_t offset = 0;
      for (;;) {
        int32_t consumed = 0;
        int64_t t = 0;
        int32_t event = 0;
        int stepped = dnn_endpointer_process(s, x.data() + pos + offset, kFrame - offset, &consumed, &t, &event);
        offset += consumed;
        if (!stepped) break;
        speech_steps += event;
      }
    }
  }
  benchmark::DoNotOptimize(speech_steps);
  bench::report_audio_seconds(state, whole_frames_seconds(x));
  dnn_endpointer_state_release(s);
  arena_release(&arena);
}

void bench_webrtc(benchmark::State& state) {
  const std::vector<int16_t>& x = audio();
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  apm->voice_detection()->Enable(true);
  apm->voice_detection()->set_frame_size_ms(10);
  webrtc::AudioFrame frame;
  int64_t voiced = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos + kFrame <= x.size(); pos += kFrame) {
      frame.sample_rate_hz_ = kRate;
      frame.num_channels_ = 1;
      frame.samples_per_channel_ = kFrame;
      memcpy(frame.data_, x.data() + pos, kFrame * sizeof(int16_t));
      apm->ProcessStream(&frame);
      voiced += apm->voice_detection()->stream_has_voice();
    }
  }
  benchmark::DoNotOptimize(voiced);
  bench::report_audio_seconds(state, whole_frames_seconds(x));
  delete apm;
}

void bench_speex(benchmark::State& state) {
  const std::vector<int16_t>& x = audio();
  SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  std::vector<spx_int16_t> frame(kFrame);
  int64_t voiced = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos + kFrame <= x.size(); pos += kFrame) {
      memcpy(frame.data(), x.data() + pos, kFrame * sizeof(int16_t));
      voiced += speex_preprocess_run(st, frame.data());
    }
  }
  benchmark::DoNotOptimize(voiced);
  bench::report_audio_seconds(state, whole_frames_seconds(x));
  speex_preprocess_state_destroy(st);
}

const char* const kNames[] = {"endpointer/demo_model", "endpointer/representative_model",
                              "vad/webrtc_voice_detection", "vad/speexdsp_preprocess"};

void print_summary(const bench::CounterReporter& runs) {
  auto rate = [&](int i) { return runs.value(kNames[i]); };
  std::printf("\nCPU microseconds per second of 16 kHz audio, and cost relative to each detector\n");
  std::printf("%-34s %12s %14s %14s\n", "", "us/s audio", "x webrtc VAD", "x speexdsp VAD");
  for (int i = 0; i < 4; ++i) {
    double r = rate(i);
    double cost = r > 0 ? 1e6 / r : 0;
    double vs_webrtc = rate(2) > 0 && r > 0 ? rate(2) / r : 0;
    double vs_speex = rate(3) > 0 && r > 0 ? rate(3) / r : 0;
    std::printf("%-34s %12.1f %13.2fx %13.2fx\n", kNames[i], cost, vs_webrtc, vs_speex);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static DemoModel demo;
  static RepresentativeModel representative;
  benchmark::RegisterBenchmark(kNames[0], bench_endpointer, demo.data())->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kNames[1], bench_endpointer, representative.data)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kNames[2], bench_webrtc)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kNames[3], bench_speex)->Unit(benchmark::kMillisecond);
  return bench::run_benchmarks_with_summary(argc, argv, "audio_seconds_per_second", print_summary);
}
