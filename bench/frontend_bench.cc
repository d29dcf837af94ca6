// Front-end cost per second of 16 kHz audio (25 ms frames every 10 ms, 40 mel
// channels, 125 Hz to 7500 Hz), with PCAN and the time-domain AGC off and on,
// side by side with aubio's mel filterbank and MFCC over the same audio and
// frame geometry (aubio's phase vocoder with a 512-point window and a
// 160-sample hop, float arithmetic). After the runs a table gives the
// microseconds per second of audio and the ratio of each front-end variant to
// each aubio pipeline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/frontend/testing/frontend_testing.h"

#if defined(VOXLET_HAVE_AUBIO)
#include <aubio/aubio.h>
#endif

namespace voxlet {
namespace {

// Times each front-end variant and, when aubio is compiled in, two aubio pipelines over the same
// cached audio, then prints their costs side by side. Each benchmark does its setup outside the
// timed loop, streams the audio in hops of 160 samples and reports 1.0 second of audio per
// iteration. The reporter gathers those rates by name, and print_summary inverts them into
// microseconds and divides each row by the aubio rows. State is not reset between iterations, so
// the repeated second acts as one continuous stream.
constexpr int32_t kRate = 16000;

struct Variant {
  const char* name;
  int32_t pcan_mode;
  int32_t agc;
};
// The numbers are copied as they stand into the PCAN mode and the AGC enabled field of the
// configuration; everything else stays as in the representative configuration.
const Variant kVariants[] = {
    {"voxlet/pcan_off_agc_off", 0, 0},
    {"voxlet/pcan_fixed_agc_on", 2, 1},
    {"voxlet/pcan_float_agc_on", 1, 1},
};

// Built on the first call and shared by all benchmarks, which fetch it before their timed loops so
// that synthesis is not measured.
const std::vector<int16_t>& one_second() {
  static const std::vector<int16_t> audio = testing::synthetic_audio(kRate, 7);
  return audio;
}

void bench_voxlet(benchmark::State& state, Variant variant) {
  FrontendConfig config = representative_frontend_config();
  config.pcan_auto_gain_control_config.mode = variant.pcan_mode;
  config.auto_gain_control_config.enabled = variant.agc;
  Arena arena;
  if (!arena_init_heap(&arena)) return state.SkipWithError("arena");
  FrontendParams params{kRate};
  const FrontendData* data = frontend_data_alloc(&config, &params, -1, -1, nullptr, &arena);
  // The state is only attempted when the data exists, so the single null check below covers a
  // failure of either step.
  FrontendState* fe = data != nullptr ? frontend_state_alloc(0, data, nullptr, &arena) : nullptr;
  if (fe == nullptr) {
    arena_release(&arena);
    return state.SkipWithError("front end creation failed");
  }
  const std::vector<int16_t>& audio = one_second();
  int64_t sink = 0;
  for (auto _ : state) {
    // One second of audio, offered in 10 ms blocks as a live stream would be.
    for (size_t pos = 0; pos < audio.size();) {
      pos += static_cast<size_t>(frontend_feed(audio.data() + pos, 160, data, fe));
      // A block can complete no step or several, so steps are drained until none is ready. The
      // value is read before frontend_advance moves past the step, and summing it gives the output
      // a use.
      while (frontend_compute(data, fe) == 1) {
        sink += fe->stacker_cb.data[fe->stacker_cb.read_index];
        frontend_advance(data, fe);
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  bench::report_audio_seconds(state, 1.0);
  arena_release(&arena);
}

#if defined(VOXLET_HAVE_AUBIO)
enum class AubioPipeline { kFilterbank, kMfcc };

// Both pipelines share the phase vocoder, which turns each hop of 160 new samples into the
// spectrum of a 512-sample window. The MFCC object applies its own filterbank, so fb is used only
// by the filterbank pipeline.
void bench_aubio(benchmark::State& state, AubioPipeline pipeline) {
  const uint_t win = 512, hop = 160, filters = 40;
  aubio_pvoc_t* pv = new_aubio_pvoc(win, hop);
  cvec_t* grain = new_cvec(win);
  fvec_t* in = new_fvec(hop);
  fvec_t* bands = new_fvec(filters);
  fvec_t* coeffs = new_fvec(13);
  aubio_filterbank_t* fb = new_aubio_filterbank(filters, win);
  aubio_mfcc_t* mfcc = new_aubio_mfcc(win, filters, 13, kRate);
  if (pv == nullptr || fb == nullptr || mfcc == nullptr) return state.SkipWithError("aubio setup failed");
  aubio_filterbank_set_mel_coeffs(fb, kRate, 125, 7500);
  aubio_mfcc_set_mel_coeffs(mfcc, 125, 7500);
  const std::vector<int16_t>& audio = one_second();
  double sink = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos + hop <= audio.size(); pos += hop) {
      // Scales int16 to the range -1 to 1 that aubio works in; 16384 becomes 0.5. This conversion
      // is part of the timed cost.
      for (uint_t i = 0; i < hop; ++i) in->data[i] = audio[pos + i] / 32768.0f;
      aubio_pvoc_do(pv, in, grain);
      if (pipeline == AubioPipeline::kFilterbank) {
        aubio_filterbank_do(fb, grain, bands);
        sink += bands->data[0];
      } else {
        aubio_mfcc_do(mfcc, grain, coeffs);
        sink += coeffs->data[0];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  bench::report_audio_seconds(state, 1.0);
  del_aubio_mfcc(mfcc);
  del_aubio_filterbank(fb);
  del_fvec(coeffs);
  del_fvec(bands);
  del_fvec(in);
  del_cvec(grain);
  del_aubio_pvoc(pv);
}
#endif

void print_summary(const bench::CounterReporter& runs) {
  std::map<std::string, double> us_per_second;
  for (const auto& run : runs.values()) {
    // Inverts the rate: 20000 seconds of audio per CPU second is 50 microseconds per second of
    // audio. Zero rates are left out, which also avoids dividing by them.
    if (run.second > 0) us_per_second[run.first] = 1e6 / run.second;
  }
  // These must equal the names registered in main, since they are looked up in the map.
  const char* peers[2] = {"aubio/filterbank", "aubio/mfcc"};
  std::printf("\nMicroseconds per second of 16 kHz audio (40 channels, 25/10 ms), and the ratio to aubio\n");
  std::printf("%-26s %12s %18s %12s\n", "pipeline", "us/s audio", "vs aubio/filterbank", "vs aubio/mfcc");
  // The map is ordered by name, so the aubio rows come before the voxlet rows, and each aubio row
  // shows 1.00x against itself.
  for (const auto& entry : us_per_second) {
    std::printf("%-26s %12.1f", entry.first.c_str(), entry.second);
    for (const char* peer : peers) {
      auto it = us_per_second.find(peer);
      // A peer has no entry when aubio is not compiled in or a command-line filter left it out; a
      // dash then stands in for the ratio.
      if (it != us_per_second.end()) {
        std::printf(" %17.2fx", entry.second / it->second);
      } else {
        std::printf(" %17s", "-");
      }
    }
    std::printf("\n");
  }
  std::printf("(ratio = cost of the row / cost of the peer; below 1 is faster than the peer)\n");
}

}  // namespace
}  // namespace voxlet

int main(int argc, char** argv) {
  for (const voxlet::Variant& v : voxlet::kVariants) {
    benchmark::RegisterBenchmark(v.name, voxlet::bench_voxlet, v)->Unit(benchmark::kMicrosecond);
  }
#if defined(VOXLET_HAVE_AUBIO)
  benchmark::RegisterBenchmark("aubio/filterbank", voxlet::bench_aubio, voxlet::AubioPipeline::kFilterbank)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("aubio/mfcc", voxlet::bench_aubio, voxlet::AubioPipeline::kMfcc)
      ->Unit(benchmark::kMicrosecond);
#endif
  // The counter name must be the one bench::report_audio_seconds sets, otherwise the table has no
  // rows.
  return voxlet::bench::run_benchmarks_with_summary(argc, argv, "audio_seconds_per_second",
                                                    voxlet::print_summary);
}
