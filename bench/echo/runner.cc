// The evaluation's runner: the project's stream fed in real time, and the
// echo cancellers that users compare with, on the evaluation's files.
//
//   echo_eval_run voxlet CONFIG.bin MIC.raw REF.raw OUT.raw
//   echo_eval_run speexdsp|webrtc MIC.raw REF.raw DELAY OUT.raw
//
// voxlet: both streams arrive in 10 ms ticks, as a device captures them; at
// each tick the stream gets everything that has arrived and is not consumed
// yet (as EchoCancellingInputStream keeps it), so it cannot read the reference
// ahead of time. Prints one JSON line: latched, latched_at_s (the time of the
// tick at which it latched), alignment_index and delay_ms (-index in ms).
//
// MIC.raw and REF.raw are headerless 16 kHz 16-bit little-endian mono; DELAY
// is the echo delay in samples (reference sample r is heard as microphone
// sample r + DELAY). The peers get the reference already shifted by it, so
// that they only have to follow the room (an advantage over the project's
// stream, which finds the delay itself). OUT.raw gets as many samples as the
// microphone.
//
//   speexdsp  speex_echo_cancellation with its preprocessor's residual echo
//             suppression, 10 ms frames, a 256 ms filter;
//   webrtc    webrtc::AudioProcessing's echo canceller (extended filter),
//             10 ms frames, high-pass filter on.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/echo_canceller/echo_canceller.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/reader.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = kRate / 100;

bool read_raw(const char* path, std::vector<int16_t>* x) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0) x->insert(x->end(), buf, buf + n);
  fclose(f);
  return true;
}

bool write_raw(const char* path, const std::vector<int16_t>& x) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(x.data(), sizeof(int16_t), x.size(), f) == x.size();
  return fclose(f) == 0 && ok;
}

void run_speexdsp(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                  std::vector<int16_t>* out) {
  SpeexEchoState* echo = speex_echo_state_init(kFrame, kRate / 1000 * 256);
  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, kRate);
  int rate = kRate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  for (size_t n = 0; n + kFrame <= mic.size(); n += kFrame) {
    speex_echo_cancellation(echo, mic.data() + n, ref.data() + n, out->data() + n);
    speex_preprocess_run(pre, out->data() + n);
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}

void run_webrtc(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                std::vector<int16_t>* out) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->Enable(true);
  webrtc::AudioFrame far_frame, near_frame;
  for (size_t n = 0; n + kFrame <= mic.size(); n += kFrame) {
    far_frame.UpdateFrame(0, 0, ref.data() + n, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                          webrtc::AudioFrame::kVadUnknown, 1);
    apm->ProcessReverseStream(&far_frame);
    near_frame.UpdateFrame(0, 0, mic.data() + n, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                           webrtc::AudioFrame::kVadUnknown, 1);
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(&near_frame);
    memcpy(out->data() + n, near_frame.data_, sizeof(int16_t) * kFrame);
  }
}

int run_voxlet(const char* config_path, const std::vector<int16_t>& mic,
               const std::vector<int16_t>& ref, std::vector<int16_t>* out) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(config_path, "rb");
  if (f == nullptr) return 1;
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  voxlet::Arena arena;
  voxlet::arena_init_heap(&arena);
  voxlet::EchoCancellerConfig config{};
  voxlet::ByteSource src = voxlet::byte_source(bytes.data(), bytes.size());
  int ok = 0;
  voxlet::read_struct(&src, &config, &ok, &arena);
  voxlet::EchoCancellerData data;
  voxlet::EchoCancellerState state;
  if (ok != 1 || voxlet::echo_canceller_data_alloc(kRate, &config, &data, &arena) == nullptr ||
      voxlet::echo_canceller_state_alloc(&data, &state, &arena) == nullptr) {
    fprintf(stderr, "echo_eval_run: the configuration %s cannot be used\n", config_path);
    voxlet::arena_release(&arena);
    return 1;
  }
  out->clear();
  std::vector<int16_t> room(4096);
  size_t rp = 0, mp = 0;
  double latched_at = -1;
  for (size_t tick = kFrame;; tick += kFrame) {
    const size_t have_mic = std::min(tick, mic.size()), have_ref = std::min(tick, ref.size());
    for (;;) {
      int32_t rc = 0, mc = 0;
      const int32_t k = voxlet::echo_canceller_process(
          ref.data() + rp, static_cast<int32_t>(have_ref - rp), mic.data() + mp,
          static_cast<int32_t>(have_mic - mp), &data, &state, &rc, &mc, room.data(),
          static_cast<int32_t>(room.size()));
      rp += static_cast<size_t>(rc);
      mp += static_cast<size_t>(mc);
      out->insert(out->end(), room.begin(), room.begin() + k);
      if (latched_at < 0 && state.aligner_result.latched) latched_at = double(tick) / kRate;
      if (k == 0 && rc == 0 && mc == 0) break;
    }
    if (tick >= mic.size()) break;
  }
  // The end of the microphone: the reference it still needs is silence (as
  // the Java stream pads it), then whatever is held is flushed.
  const std::vector<int16_t> silence(room.size(), 0);
  for (int pass = 0; pass < 64 && mp < mic.size(); ++pass) {
    int32_t rc = 0, mc = 0;
    const int32_t k = voxlet::echo_canceller_process(
        silence.data(), static_cast<int32_t>(silence.size()), mic.data() + mp,
        static_cast<int32_t>(mic.size() - mp), &data, &state, &rc, &mc, room.data(),
        static_cast<int32_t>(room.size()));
    mp += static_cast<size_t>(mc);
    out->insert(out->end(), room.begin(), room.begin() + k);
    if (latched_at < 0 && state.aligner_result.latched) latched_at = double(mic.size()) / kRate;
  }
  for (;;) {
    const int32_t k = voxlet::echo_canceller_flush(&data, &state, room.data(),
                                                   static_cast<int32_t>(room.size()));
    if (k == 0) break;
    out->insert(out->end(), room.begin(), room.begin() + k);
  }
  const int32_t index = voxlet::aligner_alignment_index(&state.aligner_state, &state.aligner_result);
  printf("{\"latched\": %s, \"latched_at_s\": %s, \"alignment_index\": %d, \"delay_ms\": %.4f, "
         "\"confidence\": %.4f}\n",
         state.aligner_result.latched ? "true" : "false",
         latched_at >= 0 ? std::to_string(latched_at).c_str() : "null", index,
         -index * 1000.0 / kRate, state.aligner_result.confidence / 32768.0);
  voxlet::arena_release(&arena);
  out->resize(mic.size(), 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "voxlet") {
    std::vector<int16_t> mic, ref, out;
    if (!read_raw(argv[3], &mic) || !read_raw(argv[4], &ref)) {
      fprintf(stderr, "%s: cannot read the input files\n", argv[0]);
      return 1;
    }
    const int rc = run_voxlet(argv[2], mic, ref, &out);
    if (rc != 0) return rc;
    if (!write_raw(argv[5], out)) return 1;
    return 0;
  }
  if (argc != 6) {
    fprintf(stderr, "usage: %s speexdsp|webrtc MIC.raw REF.raw DELAY OUT.raw\n", argv[0]);
    return 2;
  }
  const std::string peer = argv[1];
  std::vector<int16_t> mic, ref;
  if (!read_raw(argv[2], &mic) || !read_raw(argv[3], &ref)) {
    fprintf(stderr, "%s: cannot read the input files\n", argv[0]);
    return 1;
  }
  const long delay = strtol(argv[4], nullptr, 10);
  // aligned[n] = ref[n - delay], silence outside the reference.
  std::vector<int16_t> aligned(mic.size() + kFrame, 0);
  for (size_t n = 0; n < aligned.size(); ++n) {
    const long r = static_cast<long>(n) - delay;
    if (r >= 0 && r < static_cast<long>(ref.size())) aligned[n] = ref[static_cast<size_t>(r)];
  }
  std::vector<int16_t> out(mic.size(), 0);
  if (peer == "speexdsp") {
    run_speexdsp(mic, aligned, &out);
  } else if (peer == "webrtc") {
    run_webrtc(mic, aligned, &out);
  } else {
    fprintf(stderr, "%s: unknown peer %s\n", argv[0], peer.c_str());
    return 2;
  }
  // The last partial frame passes through.
  const size_t done = mic.size() / kFrame * kFrame;
  for (size_t n = done; n < mic.size(); ++n) out[n] = mic[n];
  if (!write_raw(argv[5], out)) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[5]);
    return 1;
  }
  return 0;
}
