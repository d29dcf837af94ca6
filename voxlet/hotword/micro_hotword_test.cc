// The micro hotword cascade on the demo tone model (testdata/hotword): what
// is detected and what is not, the coarse stage firing first and the fine
// stage catching up, the episode's end, the final decision with the speaker
// verifier and enrollment mode, feeding (consumed, the second pass, chunking),
// channel reuse, the shared network-input buffer, and every creation refusal
// the model's counts and indices can cause.
#include "voxlet/hotword/micro_hotword.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/hotword/testing/tone_audio.h"
#include "voxlet/hotword/testing/tone_model.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace {

using testing::Detection;
using testing::kVoiceHigh;
using testing::kVoiceLow;
using testing::Recognizer;
using testing::ToneAudio;
using testing::ToneModel;

constexpr int32_t kStep = 160;  // samples per processing step of the demo model

std::vector<int16_t> hotword_audio(const testing::Voice& voice = kVoiceHigh, double scale = 1.0) {
  ToneAudio a;
  a.silence(300).hotword(voice, scale).silence(500);
  return a.samples;
}

// Records the set_clock_fn codes and the catch-up steps.
struct Trace {
  std::vector<int> clock;
  std::vector<int64_t> clock_frames;
  int catch_up_steps = 0;
  const MicroHotwordState* state = nullptr;
};

void record_clock(int code, void* data) {
  Trace* t = static_cast<Trace*>(data);
  t->clock.push_back(code);
  t->clock_frames.push_back(t->state ? t->state->frontend_state[0]->frame_index : -1);
}

void count_catch_up(void* data) { ++static_cast<Trace*>(data)->catch_up_steps; }

TEST(MicroHotwordModel, LoadsThroughTheLibraryLoader) {
  std::vector<uint8_t> bytes = testing::read_bytes(testing::tone_model_path());
  ASSERT_FALSE(bytes.empty());
  uint8_t* copy = model_copy_alloc(static_cast<uint32_t>(bytes.size()));
  memcpy(copy, bytes.data(), bytes.size());
  LoadedModel* model = load_hotword_model(copy, static_cast<uint32_t>(bytes.size()), 16000, 1);
  ASSERT_NE(model, nullptr);
  const auto* data = static_cast<MicroHotwordData*>(model->data);
  EXPECT_EQ(micro_hotword_ideal_buffer_samples(data), kStep);
  EXPECT_TRUE(micro_hotword_has_speaker_network(data));
  EXPECT_NE(data->coarse_hotword_data, nullptr);
  EXPECT_EQ(micro_hotword_speaker_model_bytes(data), 42u);  // 6 activations
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(model->model_id), 25),
            "voxlet-demo-tone-hotword/");
  micro_hotword_data_release(static_cast<MicroHotwordData*>(model->data));
  loaded_model_release(model);
  model_copy_free(copy);
}

struct AudioCase {
  const char* name;
  std::vector<int16_t> audio;
  size_t detections;
};

TEST(MicroHotwordCascade, DetectsTheTwoToneSequenceAndNothingElse) {
  ToneModel m;
  ASSERT_TRUE(m.decoded);
  const MicroHotwordData* data = m.build();
  ASSERT_NE(data, nullptr);
  auto make = [](auto fill) {
    ToneAudio a;
    a.silence(300);
    fill(a);
    a.silence(500);
    return a.samples;
  };
  const std::vector<AudioCase> cases = {
      {"hotword", hotword_audio(), 1},
      {"hotword, low voice", hotword_audio(kVoiceLow), 1},
      {"reversed", make([](ToneAudio& a) { a.reversed(kVoiceHigh); }), 0},
      {"low tone alone", make([](ToneAudio& a) { a.tone(testing::kLowTone, 500); }), 0},
      {"high tone alone", make([](ToneAudio& a) { a.tone(testing::kHighTone, 500); }), 0},
      {"1200 Hz", make([](ToneAudio& a) { a.tone(1200.0, 500); }), 0},
      {"voice alone", make([](ToneAudio& a) { a.voice(kVoiceHigh, 500); }), 0},
      {"tones 1.5 s apart", make([](ToneAudio& a) {
         a.tone(testing::kLowTone, 250).silence(1500).tone(testing::kHighTone, 250);
       }),
       0},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recognizer r(data, 1);
    ASSERT_NE(r.state, nullptr);
    std::vector<Detection> found = r.run(c.audio, kStep);
    ASSERT_EQ(found.size(), c.detections);
    if (c.detections == 1) {
      const Detection& d = found[0];
      EXPECT_EQ(d.low_confidence, 0);
      EXPECT_GE(d.score, 16384);
      // 300 ms of silence, the low tone 300-550 ms, the high tone 550-800 ms.
      EXPECT_GT(d.end_time_ms, 550);
      EXPECT_LT(d.end_time_ms, 800);
      EXPECT_GT(d.firing0, 30);  // the low tone peaked inside its segment
      EXPECT_LT(d.firing0, 56);
      EXPECT_LT(d.start_time_ms, 550);
      EXPECT_TRUE(d.verified);  // a speaker network and one (empty) slot
      EXPECT_EQ(d.best_speaker, -1);
    }
  }
}

TEST(MicroHotwordCascade, CoarseFiresFirstAndTheFineStageCatchesUp) {
  ToneModel m;
  Trace trace;
  MicroHotwordParams params{FrontendParams{16000}, record_clock, &trace};
  const MicroHotwordData* data = m.build_with(params);
  ASSERT_NE(data, nullptr);
  Recognizer r(data, 1);
  trace.state = r.state;
  r.state->fine_catch_up_callback = count_catch_up;
  r.state->fine_catch_up_callback_state = &trace;

  std::vector<int16_t> audio = hotword_audio();
  std::vector<Detection> found = r.run(audio, kStep, Recognizer::kContinue);
  ASSERT_GE(found.size(), 1u);
  // One episode: catch-up starts and ends, and after the hotword (pad of 10
  // steps) the engine goes back to coarse-only processing.
  ASSERT_EQ(trace.clock.size(), 3u);
  EXPECT_EQ(trace.clock[0], kClockCatchUpStarts);
  EXPECT_EQ(trace.clock[1], kClockCatchUpEnds);
  EXPECT_EQ(trace.clock[2], kClockBackToCoarse);
  // The catch-up replayed everything the front end held (rewind_frames 100
  // covers the whole stream so far): one fine step per frame up to the
  // coarse detection.
  const int64_t coarse_frame = trace.clock_frames[0];
  EXPECT_EQ(trace.catch_up_steps, coarse_frame + 1);
  // The fine detection lies at or after the coarse one, and it saw the low
  // tone that ended before the coarse stage fired.
  EXPECT_GE(found[0].frame_index, coarse_frame);
  EXPECT_LT(found[0].firing0, coarse_frame - 5);
  // Back to coarse-only once the coarse stage has been silent for 10 steps.
  EXPECT_GT(trace.clock_frames[2], found.back().frame_index);
}

TEST(MicroHotwordCascade, WithoutRewindFramesTheCatchUpReplaysOnlyTheCurrentStep) {
  ToneModel m;
  m.file.config.rewind_frames = 0;
  Trace trace;
  MicroHotwordParams params{FrontendParams{16000}, record_clock, &trace};
  const MicroHotwordData* data = m.build_with(params);
  ASSERT_NE(data, nullptr);
  Recognizer r(data, 1);
  trace.state = r.state;
  r.state->fine_catch_up_callback = count_catch_up;
  r.state->fine_catch_up_callback_state = &trace;
  std::vector<Detection> found = r.run(hotword_audio(), kStep);
  EXPECT_EQ(trace.catch_up_steps, 1);
  // The fine stage starts when the low tone is over: it never sees it.
  EXPECT_TRUE(found.empty());
}

TEST(MicroHotwordCascade, CoarsePadFramesKeepTheFineStageRunning) {
  for (int32_t pad : {0, 10}) {
    SCOPED_TRACE(pad);
    ToneModel m;
    m.file.config.coarse_pad_frames = pad;
    Trace trace;
    MicroHotwordParams params{FrontendParams{16000}, record_clock, &trace};
    const MicroHotwordData* data = m.build_with(params);
    Recognizer r(data, 1);
    trace.state = r.state;
    // Feed through the hotword, recording the last step the coarse stage fired.
    std::vector<int16_t> audio = hotword_audio();
    int64_t last_coarse = -1;
    for (size_t pos = 0; pos + kStep <= audio.size(); pos += kStep) {
      int32_t consumed;
      MicroHotwordResult result;
      const size_t before = trace.clock.size();
      micro_hotword_process(r.state, audio.data() + pos, kStep, &consumed, &result);
      ASSERT_EQ(consumed, kStep);
      if (r.state->coarse_fired && r.state->coarse_pad_remaining == pad) {
        last_coarse = r.state->coarse_frame_index;
      }
      if (trace.clock.size() > before && trace.clock.back() == kClockBackToCoarse) break;
    }
    ASSERT_FALSE(trace.clock.empty());
    ASSERT_EQ(trace.clock.back(), kClockBackToCoarse);
    // The episode ends at the (pad + 1)-th step after the coarse stage's last
    // detection; the end is reported before that step's advance.
    EXPECT_EQ(trace.clock_frames.back(), last_coarse + pad + 1);
    EXPECT_EQ(r.state->fine_fired_index, -1);
  }
}

TEST(MicroHotwordCascade, WithoutACoarseNetworkTheFineStageRunsEveryStep) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    ToneModel m;
    if (!disable) m.file.coarse_hotword_nn_config = nullptr;
    Trace trace;
    MicroHotwordParams params{FrontendParams{16000}, record_clock, &trace};
    MicroHotwordData* data = m.build_with(params);
    ASSERT_NE(data, nullptr);
    if (disable) micro_hotword_disable_coarse(data);
    EXPECT_EQ(data->coarse_hotword_data, nullptr);
    Recognizer r(data, 1);
    EXPECT_EQ(r.state->coarse_hotword_state, nullptr);
    std::vector<Detection> found = r.run(hotword_audio(), kStep, Recognizer::kContinue);
    EXPECT_GE(found.size(), 1u);
    EXPECT_TRUE(trace.clock.empty());
    // The fine stage scored every one of the 110 steps, silence included: its
    // 100-step window is full.
    EXPECT_EQ(r.state->hotword_state->frames_in_buffer, 100);
  }
}

// A quiet hotword scores between the low threshold (0.15) and the threshold
// (0.5): it fires with low confidence, which is accepted only when the
// verifier recognises the speaker or in enrollment mode.
TEST(MicroHotwordCascade, LowConfidenceNeedsTheSpeakerOrEnrollmentMode) {
  ToneModel m;
  const MicroHotwordData* data = m.build();
  Recognizer r(data, 1);
  const std::vector<int16_t> quiet_high = hotword_audio(kVoiceHigh, 0.12);
  const std::vector<int16_t> quiet_low = hotword_audio(kVoiceLow, 0.07);

  EXPECT_TRUE(r.run(quiet_high, kStep).empty());  // empty slot: no speaker

  micro_hotword_set_enrollment_mode(r.state, 1);
  std::vector<Detection> found = r.run(quiet_high, kStep);  // resets after it
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].low_confidence, 1);
  EXPECT_EQ(r.state->enrollment_mode, 0);  // the reset cleared it

  // Enroll the high voice from a confident detection, then adapt once more.
  float score = 0.0f;
  ASSERT_EQ(r.run(hotword_audio(), kStep, Recognizer::kStop).size(), 1u);
  ASSERT_EQ(micro_hotword_adapt_speaker(r.state, 0, &score), kSpeakerOk);
  EXPECT_FLOAT_EQ(score, 0.5f);
  micro_hotword_state_reset(r.state);
  ASSERT_EQ(r.run(hotword_audio(), kStep, Recognizer::kStop).size(), 1u);
  ASSERT_EQ(micro_hotword_adapt_speaker(r.state, 0, &score), kSpeakerOk);
  EXPECT_FLOAT_EQ(score, 2.0f / 3.0f);
  EXPECT_EQ(r.state->speaker_id_models[0].train_count, 2);
  micro_hotword_state_reset(r.state);

  found = r.run(quiet_high, kStep);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].low_confidence, 1);
  EXPECT_EQ(found[0].best_speaker, 0);
  EXPECT_EQ(found[0].speaker_detected, 1);

  EXPECT_TRUE(r.run(quiet_low, kStep).empty());  // another voice
}

TEST(MicroHotwordFeeding, ADetectionStopsFeedingInTheMiddleOfABlock) {
  ToneModel m;
  const MicroHotwordData* data = m.build();
  Recognizer r(data, 1);
  std::vector<int16_t> audio = hotword_audio();
  int32_t consumed = 0;
  MicroHotwordResult result;
  micro_hotword_process(r.state, audio.data(), static_cast<int32_t>(audio.size()), &consumed,
                        &result);
  ASSERT_EQ(result.hotword_fired, 1);
  EXPECT_LT(consumed, static_cast<int32_t>(audio.size()));
  // Processing stopped at the detection's step: the front end has framed what
  // was consumed up to less than one frame of lookahead.
  const int64_t frames = r.state->frontend_state[0]->frame_index;
  EXPECT_GE(consumed, frames * kStep);
  EXPECT_LE(consumed, frames * kStep + 400 + 240);
  EXPECT_EQ(result.num_hotword_results, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.hotword_results[0].phrase),
                        result.hotword_results[0].phrase_length),
            "low high");
  EXPECT_GT(result.hotword_results[0].hotword_power, result.hotword_results[0].background_power);
}

// With a stacker step of 3 (480 samples per step) the framer takes 240 of a
// 480-sample block at a time, so a detection can stop the first pass before
// the block is used up: the second pass completes it, and the caller still
// sees what the first pass detected.
TEST(MicroHotwordFeeding, TheSecondPassCompletesTheIdealBuffer) {
  ToneModel m;
  m.file.config.frontend_config.OBSOLETE_stacker_step = 3;
  const MicroHotwordData* data = m.build();
  ASSERT_NE(data, nullptr);
  const int32_t ideal = micro_hotword_ideal_buffer_samples(data);
  ASSERT_EQ(ideal, 480);
  Recognizer r(data, 1);
  std::vector<int16_t> audio = hotword_audio();
  // 100 samples first, so that the blocks end 100 samples past a step.
  int32_t first = 0;
  MicroHotwordResult first_result;
  micro_hotword_process(r.state, audio.data(), 100, &first, &first_result);
  ASSERT_EQ(first, 100);
  bool detected = false;
  bool second_pass_seen = false;
  for (size_t pos = 100; pos + ideal <= audio.size() && !detected;) {
    int32_t consumed = 0;
    MicroHotwordResult result;
    micro_hotword_process(r.state, audio.data() + pos, ideal, &consumed, &result);
    EXPECT_EQ(consumed, ideal);
    if (result.hotword_fired) {
      detected = true;
      ASSERT_NE(result.hotword_results, nullptr);
      EXPECT_EQ(result.hotword_results[0].fired, 1);
      // Reported from the copy kept before the second pass.
      second_pass_seen = result.hotword_results == r.state->reported_hotword_results;
    }
    pos += static_cast<size_t>(consumed);
  }
  EXPECT_TRUE(detected);
  EXPECT_TRUE(second_pass_seen);
}

TEST(MicroHotwordFeeding, ChunkingDoesNotChangeTheDetections) {
  ToneModel m;
  const MicroHotwordData* data = m.build();
  ToneAudio a;
  a.silence(200).hotword(kVoiceHigh).silence(700).reversed(kVoiceLow).silence(300);
  a.hotword(kVoiceLow).silence(400);
  // Blocks below the ideal size, so that no second pass runs; the
  // recognizer goes on after each detection (a reset would restart the
  // framing at a point that depends on the blocks).
  std::vector<Detection> reference;
  for (int32_t chunk : {159, 1, 37, 100}) {
    SCOPED_TRACE(chunk);
    Recognizer r(data, 1);
    std::vector<Detection> found = r.run(a.samples, chunk, Recognizer::kContinue);
    ASSERT_GE(found.size(), 2u);
    if (reference.empty()) {
      reference = found;
      continue;
    }
    ASSERT_EQ(found.size(), reference.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].frame_index, reference[i].frame_index);
      EXPECT_EQ(found[i].score, reference[i].score);
      EXPECT_EQ(found[i].start_time_ms, reference[i].start_time_ms);
      EXPECT_EQ(found[i].end_time_ms, reference[i].end_time_ms);
    }
  }
}

TEST(MicroHotwordFeeding, ZeroSamplesConsumeNothing) {
  ToneModel m;
  const MicroHotwordData* data = m.build();
  Recognizer r(data, 1);
  int32_t consumed = -1;
  MicroHotwordResult result;
  int16_t none = 0;
  micro_hotword_process(r.state, &none, 0, &consumed, &result);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(result.hotword_fired, 0);
  EXPECT_EQ(result.verifier_result, nullptr);
}

// The fine network takes two input channels (its weights for both slices
// are the one-channel weights); the audio has one channel, which is reused.
TEST(MicroHotwordChannels, ExtraNetworkInputChannelsReuseTheAudioChannels) {
  ToneModel m;
  // Without a speaker network nothing else writes into the network input.
  m.file.speaker_id_nn_config = nullptr;
  LayerConfig& layer = m.file.hotword_nn_config->layers[0];
  const int32_t in = layer.input_dimension;  // 48
  std::vector<int8_t> weights(static_cast<size_t>(2 * 2 * in + 16), 0);
  for (int32_t u = 0; u < 2; ++u) {
    for (int32_t k = 0; k < 2; ++k) {
      memcpy(&weights[static_cast<size_t>(u * 2 * in + k * in)], layer.weights + u * in,
             static_cast<size_t>(in));
    }
  }
  layer.weights = weights.data();
  layer.weights_size = 2 * 2 * in;
  layer.input_dimension = 2 * in;
  layer.weights_stride = 2 * in;
  layer.output_scale *= 2;
  std::vector<int32_t> biases = {2 * -1500 * 3, 2 * -1500 * 3, 0, 0, 0, 0, 0, 0};
  layer.biases = biases.data();
  FrontendToNNInputConfig two = *m.file.config.hotword_frontend_to_nn_input;
  two.num_nn_input_channels = 2;
  m.file.config.hotword_frontend_to_nn_input = &two;

  const MicroHotwordData* mono = m.build(1);
  ASSERT_NE(mono, nullptr);
  Recognizer r(mono, 1);
  EXPECT_EQ(r.state->num_channels, 1);
  EXPECT_EQ(r.state->per_channel_nn_input_size, in);
  std::vector<Detection> found = r.run(hotword_audio(), kStep, Recognizer::kStop);
  ASSERT_EQ(found.size(), 1u);
  for (int32_t i = 0; i < in; ++i) {
    ASSERT_EQ(r.state->nn_input[i], r.state->nn_input[in + i]) << i;
  }

  // Two audio channels, the second silent: the slices now differ, and the
  // weaker evidence is not enough.
  const MicroHotwordData* stereo = m.build(2);
  ASSERT_NE(stereo, nullptr);
  Recognizer r2(stereo, 1);
  EXPECT_EQ(r2.state->num_channels, 2);
  std::vector<int16_t> left = hotword_audio();
  std::vector<int16_t> right(left.size(), 0);
  const int16_t* channels[2] = {left.data(), right.data()};
  int32_t total_detections = 0;
  bool slices_differ = false;
  for (size_t pos = 0; pos + kStep <= left.size(); pos += kStep) {
    int32_t consumed;
    MicroHotwordResult result;
    micro_hotword_process_multichannel(r2.state, channels, static_cast<int32_t>(pos), kStep,
                                       &consumed, &result);
    ASSERT_EQ(consumed, kStep);
    total_detections += result.hotword_fired;
    for (int32_t i = 0; i < in && !slices_differ; ++i) {
      slices_differ = r2.state->nn_input[i] != r2.state->nn_input[in + i];
    }
  }
  EXPECT_TRUE(slices_differ);
  EXPECT_EQ(total_detections, 0);

  // Both channels carrying the hotword: detected as with the reused channel.
  micro_hotword_state_reset(r2.state);
  channels[1] = left.data();
  for (size_t pos = 0; pos + kStep <= left.size(); pos += kStep) {
    int32_t consumed;
    MicroHotwordResult result;
    micro_hotword_process_multichannel(r2.state, channels, static_cast<int32_t>(pos), kStep,
                                       &consumed, &result);
    total_detections += result.hotword_fired;
  }
  EXPECT_GE(total_detections, 1);
}

// One feature vector per network input, no history, no patches: the network
// reads channel 0's stacker storage directly.
TEST(MicroHotwordChannels, SharedNetworkInputBuffer) {
  std::vector<Detection> results[2];
  for (int shared = 0; shared < 2; ++shared) {
    ToneModel m;
    m.file.hotword_nn_config = m.file.coarse_hotword_nn_config;  // one frame of input
    m.file.config.hotword_frontend_to_nn_input = nullptr;
    m.file.coarse_hotword_nn_config = nullptr;
    m.file.speaker_id_nn_config = nullptr;
    m.file.config.speaker_id_config = nullptr;
    m.file.config.speaker_id_frontend_to_nn_input = nullptr;
    m.file.config.rewind_frames = shared ? 0 : 1;
    const MicroHotwordData* data = m.build();
    ASSERT_NE(data, nullptr);
    Recognizer r(data, 0);
    EXPECT_EQ(r.state->nn_input_shared, shared);
    if (shared) {
      EXPECT_EQ(r.state->nn_input, r.state->frontend_state[0]->stacker_cb.data);
    }
    results[shared] = r.run(hotword_audio(), kStep);
    ASSERT_EQ(results[shared].size(), 1u);
  }
  EXPECT_EQ(results[0][0].score, results[1][0].score);
  EXPECT_EQ(results[0][0].frame_index, results[1][0].frame_index);
}

TEST(MicroHotwordState, ResetKeepsSpeakerModels) {
  ToneModel m;
  const MicroHotwordData* data = m.build();
  Recognizer r(data, 2);
  ASSERT_EQ(r.run(hotword_audio(), kStep, Recognizer::kStop).size(), 1u);
  float score;
  ASSERT_EQ(micro_hotword_adapt_speaker(r.state, 1, &score), kSpeakerOk);
  micro_hotword_set_enrollment_mode(r.state, 1);
  micro_hotword_state_reset(r.state);
  EXPECT_EQ(r.state->speaker_id_models[1].train_count, 1);
  EXPECT_EQ(r.state->speaker_id_models[0].train_count, 0);
  EXPECT_EQ(r.state->fine_fired_index, -1);
  EXPECT_EQ(r.state->coarse_fired, 0);
  EXPECT_EQ(r.state->coarse_frame_index, -1);
  EXPECT_EQ(r.state->enrollment_mode, 0);
  EXPECT_EQ(r.state->frontend_state[0]->frame_index, 0);
  EXPECT_EQ(r.state->speaker_id_state->verifier_result.best_speaker, -1);
}

TEST(MicroHotwordState, SpeakerSlotsExistOnlyWithASpeakerNetwork) {
  ToneModel m;
  m.file.speaker_id_nn_config = nullptr;
  const MicroHotwordData* data = m.build();
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(micro_hotword_has_speaker_network(data));
  EXPECT_EQ(micro_hotword_speaker_model_bytes(data), 0u);
  Recognizer r(data, 3);
  EXPECT_EQ(r.state->speaker_id_models_size, 0);
  EXPECT_EQ(r.state->speaker_id_state, nullptr);
  float score;
  EXPECT_EQ(micro_hotword_adapt_speaker(r.state, 0, &score), kSpeakerBadIndex);
  std::vector<Detection> found = r.run(hotword_audio(), kStep);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].verified);
}

// --- speaker slots ---

class SpeakerSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = m_.build();
    ASSERT_NE(data_, nullptr);
    r_ = std::make_unique<Recognizer>(data_, 2);
    ASSERT_EQ(r_->run(hotword_audio(), kStep, Recognizer::kStop).size(), 1u);
    float score;
    ASSERT_EQ(micro_hotword_adapt_speaker(r_->state, 0, &score), kSpeakerOk);
    bytes_.assign(micro_hotword_speaker_model_bytes(data_), 0);
    ASSERT_EQ(micro_hotword_save_speaker(r_->state, 0, bytes_.data(),
                                         static_cast<uint32_t>(bytes_.size())),
              kSpeakerOk);
  }
  ToneModel m_;
  const MicroHotwordData* data_ = nullptr;
  std::unique_ptr<Recognizer> r_;
  std::vector<uint8_t> bytes_;
};

TEST_F(SpeakerSlots, SaveLoadRoundTrip) {
  EXPECT_TRUE(micro_hotword_speaker_model_compatible(data_, bytes_.data(),
                                                     static_cast<uint32_t>(bytes_.size())));
  ASSERT_EQ(micro_hotword_load_speaker(r_->state, 1, bytes_.data(),
                                       static_cast<uint32_t>(bytes_.size())),
            kSpeakerOk);
  const DeepVerifierSpeakerModel& a = r_->state->speaker_id_models[0];
  const DeepVerifierSpeakerModel& b = r_->state->speaker_id_models[1];
  EXPECT_EQ(b.train_count, 1);
  EXPECT_EQ(b.magnitude, a.magnitude);
  EXPECT_EQ(memcmp(a.activations, b.activations, 8), 0);
  // The slot owns its activations: changing the bytes changes nothing.
  EXPECT_NE(reinterpret_cast<const uint8_t*>(b.activations), bytes_.data() + 32);
  std::fill(bytes_.begin(), bytes_.end(), 0);
  EXPECT_EQ(memcmp(a.activations, b.activations, 8), 0);

  EXPECT_EQ(micro_hotword_clear_speaker(r_->state, 1), kSpeakerOk);
  EXPECT_EQ(b.train_count, 0);
  EXPECT_EQ(b.magnitude, 1);
}

TEST_F(SpeakerSlots, ResultCodes) {
  const uint32_t size = static_cast<uint32_t>(bytes_.size());
  float score;
  for (int32_t index : {-1, 2}) {
    EXPECT_EQ(micro_hotword_adapt_speaker(r_->state, index, &score), kSpeakerBadIndex);
    EXPECT_EQ(micro_hotword_load_speaker(r_->state, index, bytes_.data(), size), kSpeakerBadIndex);
    EXPECT_EQ(micro_hotword_save_speaker(r_->state, index, bytes_.data(), size), kSpeakerBadIndex);
    EXPECT_EQ(micro_hotword_clear_speaker(r_->state, index), kSpeakerBadIndex);
  }
  std::vector<uint8_t> small(size - 1);
  {
    android_log::ScopedCapture capture;
    EXPECT_EQ(micro_hotword_save_speaker(r_->state, 0, small.data(), size - 1),
              kSpeakerBufferTooSmall);
  }
}

struct BadModelCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> edit;
};

// Offsets in the 42-byte serialized model: 1-2 version, 4-11 verifier_id,
// 21-24 activations_size, 16-19 train_count, 41 dvector_type.
TEST_F(SpeakerSlots, RefusedModelsLeaveTheSlotUnchanged) {
  const std::vector<BadModelCase> cases = {
      {"version 1", [](std::vector<uint8_t>& b) { b[1] = 1; }},
      {"foreign verifier id", [](std::vector<uint8_t>& b) { b[4] ^= 1; }},
      {"verifier id differs in the high bits", [](std::vector<uint8_t>& b) { b[11] ^= 0x80; }},
      {"other d-vector type", [](std::vector<uint8_t>& b) { b[41] = 1; }},
      {"fewer activations", [](std::vector<uint8_t>& b) { b[21] = 5; }},
      {"negative train count", [](std::vector<uint8_t>& b) { b[19] = 0x80; }},
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(30); }},
  };
  const DeepVerifierSpeakerModel before = r_->state->speaker_id_models[1];
  std::vector<int8_t> activations(before.activations, before.activations + 8);
  for (const BadModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = bytes_;
    c.edit(b);
    const uint32_t size = static_cast<uint32_t>(b.size());
    EXPECT_FALSE(micro_hotword_speaker_model_compatible(data_, b.data(), size));
    EXPECT_EQ(micro_hotword_load_speaker(r_->state, 1, b.data(), size), kSpeakerInvalidModel);
    const DeepVerifierSpeakerModel& after = r_->state->speaker_id_models[1];
    EXPECT_EQ(after.train_count, before.train_count);
    EXPECT_EQ(after.verifier_id, before.verifier_id);
    EXPECT_EQ(after.activations_size, before.activations_size);
    EXPECT_EQ(after.activations, before.activations);
    EXPECT_EQ(std::vector<int8_t>(after.activations, after.activations + 8), activations);
  }
}

// --- creation refusals ---

struct DataRefusal {
  const char* name;
  std::function<void(ToneModel&)> edit;
  int32_t num_channels;
  std::string log;
};

TEST(MicroHotwordData, RefusesInconsistentModels) {
  static TargetConfig three_targets[3] = {{3, 0.05f}, {3, 0.05f}, {3, 0.05f}};
  const std::vector<DataRefusal> cases = {
      {"coarse network without its scorer",
       [](ToneModel& m) { m.file.config.coarse_hotword_config = nullptr; }, 1,
       "Hotword model has a coarse network without coarse_hotword_config.\n"},
      {"speaker network without its verifier",
       [](ToneModel& m) { m.file.config.speaker_id_config = nullptr; }, 1,
       "Hotword model has a speaker network without speaker_id_config.\n"},
      {"no fine network", [](ToneModel& m) { m.file.hotword_nn_config = nullptr; }, 1,
       "Hotword model has no fine hotword network.\n"},
      {"rewind offset outside the firing frames",
       [](ToneModel& m) {
         m.file.config.speaker_id_config->offset_from_last_hotword_target_for_rewind = 2;
       },
       1, "Speaker rewind offset 2 is not below the 2 target positions of the fine scorer.\n"},
      {"more fine targets than network outputs",
       [](ToneModel& m) {
         m.file.config.hotword_config.num_targets = 3;
         m.file.config.hotword_config.targets = three_targets;
       },
       1, "The fine scorer has 3 targets but its network only 2 outputs.\n"},
      {"more coarse targets than network outputs",
       [](ToneModel& m) {
         m.file.config.coarse_hotword_config->num_targets = 3;
         m.file.config.coarse_hotword_config->targets = three_targets;
       },
       1, "The coarse scorer has 3 targets but its network only 2 outputs.\n"},
      {"target id outside the scorer",
       [](ToneModel& m) {
         static int16_t ids[2] = {0, 2};
         m.file.config.hotword_config.hotwords[0].target_ids = ids;
       },
       1, "Hotword 0 target id 2 is outside the scorer's 2 targets.\n"},
      {"negative rewind frames", [](ToneModel& m) { m.file.config.rewind_frames = -1; }, 1,
       "Hotword model has negative rewind_frames -1.\n"},
      {"no input channels",
       [](ToneModel& m) { m.file.config.hotword_frontend_to_nn_input->num_nn_input_channels = 0; },
       1, "The fine network input has no channels.\n"},
      {"window larger than the network input",
       [](ToneModel& m) {
         m.file.config.hotword_frontend_to_nn_input->stacker.stacked_frame_left_context = 3;
       },
       1, "The fine network input needs 64 values but the network-input buffer has 48.\n"},
      {"no audio channels", [](ToneModel&) {}, 0, "Hotword model cannot run on 0 channels.\n"},
  };
  for (const DataRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    ToneModel m;
    ASSERT_TRUE(m.decoded);
    c.edit(m);
    android_log::ScopedCapture capture;
    EXPECT_EQ(m.build(c.num_channels), nullptr);
    EXPECT_EQ(capture.text(), c.log);
  }
}

TEST(MicroHotwordData, MinorVersionZeroAdjustsTheNetworks) {
  ToneModel m;
  m.file.minor_version = 0;
  m.file.hotword_nn_config->layers[0].activation_type = 0;
  const int32_t speaker_layers = m.file.speaker_id_nn_config->num_layers;
  m.file.speaker_id_nn_config->output_function = 1;
  // The speaker network has one layer, which the adjustment drops: refused.
  EXPECT_EQ(m.build(), nullptr);
  EXPECT_EQ(m.file.hotword_nn_config->layers[0].activation_type, 1);
  EXPECT_EQ(m.file.coarse_hotword_nn_config->layers[0].activation_type, 1);
  EXPECT_EQ(m.file.speaker_id_nn_config->output_function, 2);
  EXPECT_EQ(m.file.speaker_id_nn_config->num_layers, speaker_layers - 1);
}

}  // namespace
}  // namespace voxlet
