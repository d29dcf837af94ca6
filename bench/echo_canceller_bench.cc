// Echo canceller: cost per second of 16 kHz audio and ERLE, against peers.
//
// Signals (the same for every contender): far-end speech (espeak-ng, 9.8 s)
// played and heard through a 4-tap echo path at 0.8 gain, with near-end
// speech from 3 s on at half level; the reference capture leads the
// microphone by 1760 samples (110 ms).
//
//   voxlet/align       the alignment phase only (the microphone is unrelated
//                      noise, so the aligner never latches)
//   voxlet/fixed,float the latched phase: the stream is told the alignment
//                      (precomputed_alignment 0 with the reference advanced by
//                      1760), the eraser in fixed point or float
//   voxlet/full_float  the whole stream: aligning, latching, erasing
//   speexdsp           speex_echo_cancellation, 10 ms frames, 128 ms filter
//   webrtc_aec         webrtc::AudioProcessing echo canceller, 10 ms frames
//   webrtc_aecm        its mobile (fixed-point) echo canceller
// The peers get the reference already aligned (they handle only the echo
// path's own delay). Counters: audio_x = seconds of audio per second of CPU
// (real-time factor); erle_db = echo energy over residual energy after the
// first 2.5 s, single talk and double talk together; erle_single_db = the
// same over 2.5 s ... 3 s (single talk only).
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/echo_canceller/echo_canceller.h"
#include "voxlet/echo_canceller/testing/signals.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/reader.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kLead = 1760;

struct Signals {
  Signals() {
    const std::string dir = std::string(VOXLET_SOURCE_DIR) + "/testdata/echo_canceller/";
    far = voxlet::testing::read_raw_s16le(dir + "far_end.raw");
    const std::vector<int16_t> near_talk = voxlet::testing::read_raw_s16le(dir + "near_end.raw");
    const std::vector<int16_t> heard = voxlet::testing::echo_of(far, 640, 0.8);
    echo.assign(heard.begin() + 2400, heard.end());
    wanted.assign(echo.size(), 0);
    for (size_t n = 0; n < near_talk.size() && 48000 + n < wanted.size(); ++n) {
      wanted[48000 + n] = static_cast<int16_t>(near_talk[n] / 2);
    }
    mic = voxlet::testing::mix(echo, wanted);
    aligned_ref.assign(far.begin() + kLead, far.end());
    aligned_ref.resize(mic.size() + 4096, 0);
    unrelated = voxlet::testing::noise(mic.size(), 6000, 99);
  }
  std::vector<int16_t> far, echo, wanted, mic, aligned_ref, unrelated;
};

const Signals& signals() {
  static const Signals s;
  return s;
}

void report(benchmark::State& state, const std::vector<int16_t>& out) {
  const Signals& s = signals();
  const double seconds = static_cast<double>(s.mic.size()) / kRate;
  state.counters["audio_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  if (!out.empty()) {
    state.counters["erle_db"] = voxlet::testing::erle_db(s.echo, out, s.wanted, 40000, s.mic.size());
    state.counters["erle_single_db"] = voxlet::testing::erle_db(s.echo, out, s.wanted, 40000, 48000);
  }
}

voxlet::EchoCancellerConfig config_with(int32_t precomputed, uint8_t data_type) {
  voxlet::EchoCancellerConfig c{};
  voxlet::Arena none;
  voxlet::arena_init_fixed(&none, nullptr, 0);
  voxlet::ByteSource empty = voxlet::byte_source(nullptr, 0);
  int ok = 0;
  voxlet::read_struct(&empty, &c, &ok, &none);
  c.precomputed_alignment = precomputed;
  c.eraser_config.eraser_data_type = data_type;
  return c;
}

// Streams mic (and ref) through a fresh echo canceller in 1024-sample blocks,
// as EchoCancellingInputStream does; returns the output.
std::vector<int16_t> run_voxlet(const voxlet::EchoCancellerConfig& config,
                                const std::vector<int16_t>& ref, const std::vector<int16_t>& mic,
                                benchmark::State* state) {
  if (state != nullptr) state->PauseTiming();
  voxlet::Arena arena;
  voxlet::arena_init_heap(&arena);
  voxlet::EchoCancellerData data;
  voxlet::EchoCancellerState st;
  voxlet::echo_canceller_data_alloc(kRate, &config, &data, &arena);
  voxlet::echo_canceller_state_alloc(&data, &st, &arena);
  std::vector<int16_t> out;
  out.reserve(mic.size());
  std::vector<int16_t> block(1024);
  if (state != nullptr) state->ResumeTiming();
  size_t rp = 0, mp = 0, offered = 0;
  for (;;) {
    offered = std::min(mic.size(), std::max(offered, mp + 1024));
    int32_t rc = 0, mc = 0;
    const int32_t k = voxlet::echo_canceller_process(
        ref.data() + rp, static_cast<int32_t>(ref.size() - rp), mic.data() + mp,
        static_cast<int32_t>(offered - mp), &data, &st, &rc, &mc, block.data(), 1024);
    rp += static_cast<size_t>(rc);
    mp += static_cast<size_t>(mc);
    out.insert(out.end(), block.begin(), block.begin() + k);
    if (k == 0 && rc == 0 && mc == 0) {
      if (offered == mic.size()) break;
      offered = std::min(mic.size(), offered + 1024);
    }
  }
  for (;;) {
    const int32_t k = voxlet::echo_canceller_flush(&data, &st, block.data(), 1024);
    if (k == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + k);
  }
  if (state != nullptr) state->PauseTiming();
  voxlet::arena_release(&arena);
  if (state != nullptr) state->ResumeTiming();
  return out;
}

void BM_VoxletAlign(benchmark::State& state) {
  const Signals& s = signals();
  const voxlet::EchoCancellerConfig c = config_with(-1, voxlet::kEraserDataFloat);
  for (auto _ : state) benchmark::DoNotOptimize(run_voxlet(c, s.far, s.unrelated, &state));
  report(state, {});
}

void BM_VoxletLatched(benchmark::State& state) {
  const Signals& s = signals();
  const voxlet::EchoCancellerConfig c =
      config_with(0, state.range(0) == 1 ? voxlet::kEraserDataFixed : voxlet::kEraserDataFloat);
  std::vector<int16_t> out;
  for (auto _ : state) out = run_voxlet(c, s.aligned_ref, s.mic, &state);
  report(state, out);
}

void BM_VoxletFullStream(benchmark::State& state) {
  const Signals& s = signals();
  const voxlet::EchoCancellerConfig c = config_with(-1, voxlet::kEraserDataFloat);
  std::vector<int16_t> out;
  for (auto _ : state) out = run_voxlet(c, s.far, s.mic, &state);
  report(state, out);
}

void BM_Speexdsp(benchmark::State& state) {
  const Signals& s = signals();
  const int frame = 160;
  std::vector<int16_t> out(s.mic.size(), 0);
  for (auto _ : state) {
    SpeexEchoState* st = speex_echo_state_init(frame, 2048);
    int rate = kRate;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    for (size_t n = 0; n + frame <= s.mic.size(); n += frame) {
      speex_echo_cancellation(st, s.mic.data() + n, s.aligned_ref.data() + n, out.data() + n);
    }
    speex_echo_state_destroy(st);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out);
}

void BM_Webrtc(benchmark::State& state) {
  const Signals& s = signals();
  const bool mobile = state.range(0) == 1;
  const int frame = kRate / 100;
  std::vector<int16_t> out(s.mic.size(), 0);
  for (auto _ : state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (mobile) {
      apm->echo_control_mobile()->Enable(true);
    } else {
      apm->echo_cancellation()->Enable(true);
    }
    webrtc::AudioFrame far_frame, near_frame;
    for (size_t n = 0; n + frame <= s.mic.size(); n += static_cast<size_t>(frame)) {
      far_frame.UpdateFrame(0, 0, s.aligned_ref.data() + n, static_cast<size_t>(frame), kRate,
                            webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
      apm->ProcessReverseStream(&far_frame);
      near_frame.UpdateFrame(0, 0, s.mic.data() + n, static_cast<size_t>(frame), kRate,
                             webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
      apm->set_stream_delay_ms(0);
      apm->ProcessStream(&near_frame);
      std::copy(near_frame.data_, near_frame.data_ + frame, out.begin() + static_cast<long>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out);
}

BENCHMARK(BM_VoxletAlign)->Name("voxlet/align")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoxletLatched)->Name("voxlet/fixed")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoxletLatched)->Name("voxlet/float")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoxletFullStream)->Name("voxlet/full_float")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speexdsp)->Name("speexdsp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webrtc)->Name("webrtc_aec")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webrtc)->Name("webrtc_aecm")->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
