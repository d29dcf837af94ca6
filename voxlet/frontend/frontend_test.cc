/*
 * Checks the front end through its public calls, from creation and refused configurations to
 * windows, rewinds and signal power. Most streaming tests first compute a reference g, one feature
 * vector per frame with no context, and then compare the windows of another configuration with
 * slices of it. Samples go in with frontend_feed, frontend_compute makes windows ready, and
 * frontend_advance or frontend_rewind moves the read position between them. The fixture's arena
 * owns the records of a test, and the latest derived data sits in one shared pointer, so a state
 * has to be run before the next creation replaces that pointer.
 */
#include "voxlet/frontend/frontend.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "voxlet/frontend/representative_config.h"
#include "voxlet/frontend/testing/frontend_testing.h"

namespace voxlet {
namespace {

using testing::current_window;
using testing::run_windows;
using testing::synthetic_audio;

// A plain configuration: no AGC, no noise reduction, no PCAN.
FrontendConfig plain_config() {
  // Starts from the representative configuration, so geometry and filterbank stay the same as in
  // the other tests and only the level-changing stages differ.
  FrontendConfig c = representative_frontend_config();
  c.auto_gain_control_config.enabled = 0;
  c.spectral_subtraction_config.min_signal_remaining = 1.0f;
  c.pcan_auto_gain_control_config.mode = 0;
  return c;
}

// Each test gets a fresh arena, released in TearDown. Records from several create calls in one
// test therefore stay valid side by side until the test ends.
class FrontendTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }

  // Data and one state; null on failure.
  FrontendState* create(const FrontendConfig& config, int32_t extra_frames = 0, int32_t rate = 16000) {
    // The overrides of -1 keep the contexts of the configuration, and the null targets make both
    // records come from the arena. A null return can mean that either step failed; after a failure
    // of the second step data_ is set.
    FrontendParams params{rate};
    data_ = frontend_data_alloc(&config, &params, -1, -1, nullptr, &arena_);
    if (data_ == nullptr) return nullptr;
    return frontend_state_alloc(extra_frames, data_, nullptr, &arena_);
  }
  // Per-frame feature vectors of `audio` under `config` (contexts 0, step 1).
  std::vector<std::vector<int16_t>> frames(FrontendConfig config, const std::vector<int16_t>& audio) {
    // Without context and with a step of 1, a window is exactly one frame's vector, so element k
    // of the result is frame k. The configuration is taken by value, so these edits do not reach
    // the caller.
    config.stacker_left_context = 0;
    config.stacker_right_context = 0;
    config.OBSOLETE_stacker_step = 1;
    FrontendState* state = create(config);
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
    EXPECT_NE(state, nullptr);
    return run_windows(data_, state, audio, {4096});
  }

  Arena arena_;
  // Data of the latest create call, including the one inside frames(). States built earlier belong
  // to earlier data and must not be run with this pointer after another create.
  FrontendData* data_ = nullptr;
};

TEST_F(FrontendTest, GeometryAt16kHzWith25And10Ms) {
  FrontendState* state = create(representative_frontend_config());
  ASSERT_NE(state, nullptr);
  // At 16 kHz, 25 ms are 400 samples and 10 ms are 160; the next power of two from 400 is 512, and
  // log2(512) - 6 gives the 3 correction bits.
  EXPECT_EQ(data_->frame_size, 400);
  EXPECT_EQ(data_->frame_step, 160);
  EXPECT_EQ(data_->fft_config.fft_size, 512);
  EXPECT_EQ(data_->fft_config.input_scratch.size, 0);
  EXPECT_EQ(data_->filterbank_data.input_correction_bits, 3);
  EXPECT_EQ(data_->filterbank_data.output_scale, 64);
  EXPECT_EQ(data_->stacker_out_frame_size, 40);
  // ceil(400 / 160) = 3 steps of 160 samples make 480. The storage is twice that because the ring
  // is mirrored, which lets a frame be read as one contiguous block.
  EXPECT_EQ(state->framer_cb.capacity, 480);
  EXPECT_EQ(state->framer_cb.storage_size, 960);
  EXPECT_EQ(state->framer_cb.preceding_elements, 1);
  // Two seconds of history: 2000 / 10 ms per frame step.
  EXPECT_EQ(state->signal_power_cb.capacity, 200);
  EXPECT_EQ(state->stacker_cb.capacity, 40);
  EXPECT_EQ(state->spectral_subtraction_state.num_channels, 40);
  EXPECT_EQ(state->filterbank_work_size, 40);
  EXPECT_EQ(state->fft_state.fft_size, 512);
  EXPECT_GT(state->fft_state.config_size, 0u);
  EXPECT_EQ(state->auto_gain_control_state.sample_cache_size, 1600);
}

TEST_F(FrontendTest, ZeroMsStepIsRefusedWithTheCheckLine) {
  FrontendConfig c = representative_frontend_config();
  // A step of 0 ms gives 0 samples per step, which the frame energy would use as its divisor, so
  // creation has to stop it.
  c.frame_step_ms = 0;
  android_log::ScopedCapture capture;
  EXPECT_EQ(create(c), nullptr);
  EXPECT_EQ(capture.text(),
            "voxlet/frontend/structs_alloc:57 CHECK_INT_GT(data->frame_step, 0)\ndata->frame_step=0\n0=0\n");
}

TEST_F(FrontendTest, UnsafeGeometriesAreRefused) {
  // Each case breaks one rule by editing a valid configuration. The negative rate comes with
  // negative durations, so frame and step still work out as 400 and 160 and only the check of the
  // rate itself can refuse it. The odd FFT comes from 1 ms at 1000 Hz, a single sample and hence
  // an FFT size of 1. The huge window is (2^28 + 1) * 40 = 10737418280 values, beyond int32. An
  // empty message means that the refusal logs nothing.
  struct Case {
    const char* name;
    void (*edit)(FrontendConfig*);
    int32_t rate;
    const char* message;
  } cases[] = {
      {"frame shorter than step", [](FrontendConfig* c) { c->frame_size_ms = 5; }, 16000,
       "Frontend frame_size 80 out of range [frame_step 160, 32768].\n"},
      {"huge frame", [](FrontendConfig* c) { c->frame_size_ms = 3000; }, 16000,
       "Frontend frame_size 48000 out of range [frame_step 160, 32768].\n"},
      {"negative rate", [](FrontendConfig* c) { c->frame_step_ms = -10; c->frame_size_ms = -25; }, -16000,
       "Frontend sample_rate -16000 must be positive.\n"},
      {"odd FFT", [](FrontendConfig* c) { c->frame_step_ms = 1; c->frame_size_ms = 1; }, 1000,
       "Real FFT optimization must be even.\n"},
      {"negative context", [](FrontendConfig* c) { c->stacker_left_context = -1; }, 16000,
       "Frontend stacker contexts -1 and 0 must not be negative.\n"},
      {"zero stacker step", [](FrontendConfig* c) { c->OBSOLETE_stacker_step = 0; }, 16000,
       "Frontend stacker_step 0 must be at least 1.\n"},
      {"huge window", [](FrontendConfig* c) { c->stacker_left_context = 1 << 28; }, 16000,
       "Frontend stacked window of 10737418280 values is too large.\n"},
      {"AGC ramp of 0 samples", [](FrontendConfig* c) { c->auto_gain_control_config.ramp_step_ms = 0; }, 16000,
       "AutoGainControlData.ramp_step_samples would be 0; it must be at least 1.\n"},
      {"AGC buffer below a sample", [](FrontendConfig* c) { c->auto_gain_control_config.buffer_ms = 0; }, 16000,
       ""},
      {"filterbank up to Nyquist", [](FrontendConfig* c) { c->filterbank_config.upper_band_limit = 8000; }, 16000,
       "Filterbank end_index is above spectrum size.\n"},
  };
  for (const Case& c : cases) {
    FrontendConfig config = representative_frontend_config();
    c.edit(&config);
    FrontendParams params{c.rate};
    // A new capture per case, so that the text compared holds the output of this one call.
    android_log::ScopedCapture capture;
    EXPECT_EQ(frontend_data_alloc(&config, &params, -1, -1, nullptr, &arena_), nullptr) << c.name;
    EXPECT_EQ(capture.text(), c.message) << c.name;
  }
  // A valid configuration must still build from the arena that served the refused attempts. It
  // also provides the data_ for the negative extra_frames check below.
  ASSERT_NE(create(representative_frontend_config()), nullptr);
  android_log::ScopedCapture capture;
  EXPECT_EQ(frontend_state_alloc(-1, data_, nullptr, &arena_), nullptr);
  EXPECT_EQ(capture.text(), "Frontend extra_frames -1 out of range.\n");
}

TEST_F(FrontendTest, FeedStopsAtAFullFramerAndComputeWaitsForAWholeFrame) {
  FrontendState* state = create(plain_config());
  ASSERT_NE(state, nullptr);
  const std::vector<int16_t> audio = synthetic_audio(1000);
  // One sample short of a frame. The framer then has 480 - 399 = 81 places left, which is what the
  // next call accepts out of 500.
  EXPECT_EQ(frontend_feed(audio.data(), 399, data_, state), 399);
  EXPECT_EQ(frontend_compute(data_, state), 0);  // 399 < frame_size
  EXPECT_EQ(circular_buffer_available(&state->stacker_cb), 0);
  EXPECT_EQ(frontend_feed(audio.data() + 399, 500, data_, state), 81);  // framer of 480 now full
  // A copy of the ring's bookkeeping, taken while it is full, to show that a feed which accepts
  // nothing leaves the write position and the empty flag alone.
  const CircularBuffer<int16_t> before = state->framer_cb;
  EXPECT_EQ(frontend_feed(audio.data() + 480, 100, data_, state), 0);
  EXPECT_EQ(state->framer_cb.write_index, before.write_index);
  EXPECT_EQ(state->framer_cb.empty, before.empty);
  EXPECT_EQ(frontend_compute(data_, state), 1);  // one frame, one window
  // A frame reads 400 samples but consumes only one step: 480 - 160 = 320 remain, leaving room for
  // 160, so the 100 refused before now fit.
  EXPECT_EQ(circular_buffer_available(&state->framer_cb), 320);
  EXPECT_EQ(frontend_feed(audio.data() + 480, 100, data_, state), 100);
}

// The property that matters most to callers: features do not depend on how
// the audio is split into frontend_feed calls.
TEST_F(FrontendTest, AnyChunkingGivesTheSameWindows) {
  const std::vector<int16_t> audio = synthetic_audio(16000 * 3);
  // Sets contexts, a step above 1, pre-emphasis and auto-scaling together, so that the second pass
  // also covers the repeated first frame and the per-frame shift.
  FrontendConfig contexts = representative_frontend_config();
  contexts.stacker_left_context = 2;
  contexts.stacker_right_context = 1;
  contexts.OBSOLETE_stacker_step = 3;
  contexts.window_preemp = 0.97f;
  contexts.auto_scale_fft_input = 1;
  for (const FrontendConfig& config : {representative_frontend_config(), contexts}) {
    FrontendState* whole = create(config, 4);
    ASSERT_NE(whole, nullptr);
    const auto reference = run_windows(data_, whole, audio, {static_cast<int32_t>(audio.size())});
    // Three seconds hold (48000 - 400) / 160 + 1 = 298 frames. With step 3 and one right-context
    // frame that makes 99 windows, so this bound rules out a comparison of nearly empty results.
    ASSERT_GT(reference.size(), 90u);
    std::mt19937 rng(17);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<int32_t> chunks(64);
      // Trial 0 uses chunks of 0 to 2 samples; the others go up to 699, more than the 480 the
      // framer holds, so partly accepted feeds are covered as well as empty ones.
      for (int32_t& n : chunks) n = static_cast<int32_t>(rng() % (trial == 0 ? 3 : 700));
      FrontendState* split = frontend_state_alloc(4, data_, nullptr, &arena_);
      ASSERT_NE(split, nullptr);
      ASSERT_EQ(run_windows(data_, split, audio, chunks), reference) << "trial " << trial;
    }
    // Reset gives the same as new.
    frontend_state_reset(data_, whole);
    EXPECT_EQ(run_windows(data_, whole, audio, {333}), reference);
  }
}

TEST_F(FrontendTest, FirstWindowRepeatsTheFirstFrameAsLeftContext) {
  const std::vector<int16_t> audio = synthetic_audio(8000);
  const auto g = frames(representative_frontend_config(), audio);
  FrontendConfig c = representative_frontend_config();
  c.stacker_left_context = 2;
  c.stacker_right_context = 1;
  FrontendState* state = create(c);
  ASSERT_NE(state, nullptr);
  const auto windows = run_windows(data_, state, audio, {4096});
  ASSERT_GE(windows.size(), 2u);
  std::vector<int16_t> expected;
  // The window is 2 + 1 + 1 = 4 vectors. Frame 0 is written three times, twice as left context and
  // once as the centre, followed by frame 1.
  for (int k : {0, 0, 0, 1}) expected.insert(expected.end(), g[k].begin(), g[k].end());
  EXPECT_EQ(windows[0], expected);
  expected.clear();
  // Advancing by one frame drops one of the three copies, so frame 0 still fills the left context
  // of the window centred on frame 1.
  for (int k : {0, 0, 1, 2}) expected.insert(expected.end(), g[k].begin(), g[k].end());
  EXPECT_EQ(windows[1], expected);
}

// Window k is centred on frame k * stacker_step whatever the window size: with
// fewer frames in the window than the step, the frames in between are
// computed and dropped, and frame_index counts every frame consumed.
TEST_F(FrontendTest, AdvanceConsumesExactlyOneStepOfFrames) {
  const std::vector<int16_t> audio = synthetic_audio(16000 * 2);
  const auto g = frames(representative_frontend_config(), audio);
  // Windows of 1, 2, 3, 4 and 6 vectors against a step of 3, so the window is smaller than, equal
  // to and larger than the step. With one vector, each advance leaves two frames to be computed
  // later and dropped.
  for (int32_t left : {0, 1, 2, 3, 5}) {
    FrontendConfig c = representative_frontend_config();
    c.stacker_left_context = left;
    c.OBSOLETE_stacker_step = 3;
    FrontendState* state = create(c);
    ASSERT_NE(state, nullptr);
    std::vector<std::vector<int16_t>> centres;
    int32_t pos = 0;
    int64_t fed_frames_at_window = 0;
    while (pos < static_cast<int32_t>(audio.size())) {
      pos += frontend_feed(audio.data() + pos, 160, data_, state);
      while (frontend_compute(data_, state) == 1) {
        const std::vector<int16_t> w = current_window(data_, state);
        centres.emplace_back(w.begin() + left * 40, w.begin() + (left + 1) * 40);
        // Checked before the advance, so the window just stored, number size - 1, must be centred
        // on frame 3 * (size - 1).
        ASSERT_EQ(state->frame_index, 3 * static_cast<int64_t>(centres.size() - 1));
        // The window is served as soon as its centre frame is computed.
        fed_frames_at_window = (pos - 400) / 160;
        // The quotient is the last frame that the audio fed so far completes: at pos = 960 it is
        // 560 / 160 = 3, just when the window for frame 3 is due. A late window would show a
        // larger value here.
        ASSERT_EQ(fed_frames_at_window, state->frame_index) << left;
        frontend_advance(data_, state);
      }
    }
    ASSERT_GT(centres.size(), 60u);
    for (size_t k = 0; k < centres.size(); ++k) ASSERT_EQ(centres[k], g[3 * k]) << "left " << left << " k " << k;
  }
}

TEST_F(FrontendTest, RewindMovesBackByWholeStepsStillInTheRing) {
  const std::vector<int16_t> audio = synthetic_audio(16000);
  const auto g = frames(representative_frontend_config(), audio);
  FrontendConfig c = representative_frontend_config();
  c.OBSOLETE_stacker_step = 3;
  // One vector for the window plus 10 extra. The extra ones keep frames already passed, which is
  // what a rewind can return to.
  FrontendState* state = create(c, 10);  // 11 vectors
  ASSERT_NE(state, nullptr);
  frontend_rewind(data_, state);  // frame_index 0: nothing
  EXPECT_EQ(state->frame_index, 0);
  int32_t pos = 0;
  // Feeds one frame step at a time, only while no window is ready. After a rewind the windows come
  // from the ring first, and pos does not move.
  auto next_window = [&]() {
    while (frontend_compute(data_, state) == 0) pos += frontend_feed(audio.data() + pos, 160, data_, state);
    return current_window(data_, state);
  };
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(next_window(), g[3 * k]);
    frontend_advance(data_, state);
  }
  EXPECT_EQ(next_window(), g[12]);
  EXPECT_EQ(circular_buffer_free(&state->stacker_cb) / 40, 10);  // 10 vectors behind the read position
  frontend_rewind(data_, state);
  // Ten vectors lie behind the read position, enough for 10 / 3 = 3 whole steps, so frame_index
  // goes from 12 to 3. The unread part grows from 1 to 1 + 9 = 10 vectors.
  EXPECT_EQ(state->frame_index, 3);  // back 9
  EXPECT_EQ(circular_buffer_available(&state->stacker_cb) / 40, 10);
  // Frames 3 to 12 are replayed from the ring; 15 and 18 need new audio, which shows that
  // computing resumes at the right frame after the replay.
  for (int k : {3, 6, 9, 12, 15, 18}) {
    EXPECT_EQ(next_window(), g[k]) << k;
    EXPECT_EQ(state->frame_index, k);
    frontend_advance(data_, state);
  }
}

// Random advances and rewinds: the window served always holds the frames
// frame_index - left .. frame_index + right (the first frame standing in for
// frames before the start).
TEST_F(FrontendTest, WindowsFollowFrameIndexThroughAdvancesAndRewinds) {
  const std::vector<int16_t> audio = synthetic_audio(16000 * 3);
  const auto g = frames(representative_frontend_config(), audio);
  std::mt19937 rng(3);
  for (int32_t left : {0, 2}) {
    // With one right-context frame the windows have 2 or 4 vectors, so steps of 1, 3 and 4 give
    // cases with and without frames left to drop after an advance.
    for (int32_t step : {1, 3, 4}) {
      FrontendConfig c = representative_frontend_config();
      c.stacker_left_context = left;
      c.stacker_right_context = 1;
      c.OBSOLETE_stacker_step = step;
      FrontendState* state = create(c, 7);
      ASSERT_NE(state, nullptr);
      int32_t pos = 0;
      int served = 0;
      // Stops while a full 160 samples remain, since the feed below offers that many from pos and
      // would otherwise read past the end of the audio.
      while (pos + 160 <= static_cast<int32_t>(audio.size())) {
        if (frontend_compute(data_, state) == 0) {
          pos += frontend_feed(audio.data() + pos, 160, data_, state);
          continue;
        }
        const std::vector<int16_t> w = current_window(data_, state);
        for (int32_t j = -left; j <= 1; ++j) {
          // Positions before the start map to frame 0, matching the copies the stacker writes
          // there. For left = 2 and frame_index 1, j = -2 gives -1 and so frame 0.
          const int64_t f = std::max<int64_t>(0, state->frame_index + j);
          ASSERT_EQ(std::vector<int16_t>(w.begin() + (j + left) * 40, w.begin() + (j + left + 1) * 40), g[f])
              << "left " << left << " step " << step << " frame_index " << state->frame_index << " j " << j;
        }
        ++served;
        if (rng() % 4 == 0) {
          const int64_t before = state->frame_index;
          frontend_rewind(data_, state);
          // The distance may be 0 when the ring holds less than a whole step behind the read
          // position, but it is never a part of a step.
          ASSERT_EQ((before - state->frame_index) % step, 0);
        } else {
          frontend_advance(data_, state);
          if (rng() % 3 == 0) frontend_rewind(data_, state);  // right after an advance, drops pending
        }
      }
      // At step 4 the 298 frames give only about 75 windows when each is served once, so passing
      // 100 also proves that rewinds led to windows being served again.
      EXPECT_GT(served, 100);
    }
  }
}

TEST_F(FrontendTest, AutoScaleShiftsTheMagnitudesBackOut) {
  // A quiet tone whose windowed peak lies in 64..127 is shifted left by 8
  // before the FFT; its magnitudes must come out as those of the same tone
  // 256 times louder divided by 256, that is 64 ln 256 = 354.9 lower in the
  // log features (output_scale 64).
  FrontendConfig c = plain_config();
  std::vector<int16_t> quiet(400), loud(400);
  for (int n = 0; n < 400; ++n) {
    // The amplitude of 100 stays in 64..127 at the peak of the window, and 100 * 256 = 25600 still
    // fits int16, so the loud tone is an exact multiple without clipping.
    quiet[n] = static_cast<int16_t>(std::lrint(100.0 * std::sin(2 * M_PI * 1000.0 * n / 16000)));
    loud[n] = static_cast<int16_t>(quiet[n] * 256);
  }
  c.auto_scale_fft_input = 1;
  FrontendState* scaled = create(c);
  ASSERT_NE(scaled, nullptr);
  // Must run before the next create call, which points data_ at data without auto-scaling. The 400
  // samples make exactly one frame and one window.
  const auto q = run_windows(data_, scaled, quiet, {400});
  c.auto_scale_fft_input = 0;
  FrontendState* unscaled = create(c);
  const auto l = run_windows(data_, unscaled, loud, {400});
  ASSERT_EQ(q.size(), 1u);
  ASSERT_EQ(l.size(), 1u);
  int strong = 0;
  for (int ch = 0; ch < 40; ++ch) {
    if (l[0][ch] < 800) continue;  // channels the tone reaches
    ++strong;
    // Three units of 64 ln(x) are a factor of exp(3 / 64), about 5 percent, which leaves room for
    // the rounding differences between the two paths.
    EXPECT_NEAR(l[0][ch] - q[0][ch], 354.9, 3.0) << ch;
  }
  // Guards against the loop above skipping every channel and passing without a comparison.
  EXPECT_GE(strong, 2);
}

TEST_F(FrontendTest, SignalPowerSplitsTheEnergyHistory) {
  FrontendState* state = create(plain_config());
  ASSERT_NE(state, nullptr);
  // Frame i starts at sample 160 i; its energy is the mean square of its
  // first 160 samples: a_i^2 for a square wave of amplitude a_i = 100 (i + 1).
  std::vector<int16_t> audio(160 * 12 + 240);
  for (size_t n = 0; n < audio.size(); ++n) {
    // The audio is 11 * 160 + 400 samples, exactly 12 frames. Its last 240 samples have amplitudes
    // 1300 and 1400 but lie beyond the first step of the last frame, so they enter no energy
    // value.
    const int a = 100 * static_cast<int>(n / 160 + 1);
    audio[n] = static_cast<int16_t>(n % 2 ? a : -a);
  }
  run_windows(data_, state, audio, {500});
  ASSERT_EQ(circular_buffer_available(&state->signal_power_cb), 12);
  float hotword = 0, background = 0;
  // With no right context the split is 12 - 3 - 0 = 9 entries. Both means are integer divisions
  // before the scaling, 3650000 / 3 = 1216666 and 2850000 / 9 = 316666, and the expected values
  // truncate in the same way.
  frontend_signal_power(3, data_, state, &hotword, &background);
  // Newest 3 frames (i = 9..11): mean of 1000^2, 1100^2, 1200^2; older 9: i = 0..8.
  EXPECT_FLOAT_EQ(hotword, static_cast<float>((1000000 + 1210000 + 1440000) / 3 / 2147483647.0));
  int64_t older = 0;
  for (int i = 0; i < 9; ++i) older += int64_t{100 * (i + 1)} * (100 * (i + 1));
  EXPECT_FLOAT_EQ(background, static_cast<float>(older / 9 / 2147483647.0));
  // Asking for more frames than the history holds gives 12 - 50 = -38, clamped to 0: all entries
  // count as hotword and the empty background is 0.
  frontend_signal_power(50, data_, state, &hotword, &background);
  EXPECT_EQ(background, 0.0f);
  int64_t all = older + 1000000 + 1210000 + 1440000;
  EXPECT_FLOAT_EQ(hotword, static_cast<float>(all / 12 / 2147483647.0));
}

TEST_F(FrontendTest, ComputeChannelsRunsEveryChannel) {
  FrontendState* a = create(plain_config());
  // Both channels share the one read-only data_; only their states differ.
  FrontendState* b = frontend_state_alloc(0, data_, nullptr, &arena_);
  ASSERT_NE(b, nullptr);
  const std::vector<int16_t> audio = synthetic_audio(480);
  FrontendState* both[2] = {a, b};
  frontend_feed(audio.data(), 480, data_, b);
  EXPECT_EQ(frontend_compute_channels(data_, both, 2), 0);  // a has nothing
  EXPECT_EQ(circular_buffer_available(&b->stacker_cb), 40);   // b computed anyway
  frontend_feed(audio.data(), 480, data_, a);
  // Channel b still holds its unread window from the first call, so it reports ready without
  // computing another frame, while a computes its first one.
  EXPECT_EQ(frontend_compute_channels(data_, both, 2), 1);
}

TEST_F(FrontendTest, SilenceGivesZeroFeatures) {
  FrontendState* state = create(representative_frontend_config());
  ASSERT_NE(state, nullptr);
  // Half a second gives 48 frames. The representative configuration is used instead of
  // plain_config, so zero input must also stay zero without the settings that function overrides.
  const auto windows = run_windows(data_, state, std::vector<int16_t>(8000, 0), {1000});
  ASSERT_GT(windows.size(), 40u);
  for (const auto& w : windows) {
    for (int16_t v : w) ASSERT_EQ(v, 0);
  }
}

}  // namespace
}  // namespace voxlet
