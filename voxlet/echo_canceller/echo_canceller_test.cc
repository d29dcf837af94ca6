#include "voxlet/echo_canceller/echo_canceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/echo_canceller/testing/signals.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/reader.h"

namespace voxlet {
namespace {

// Decodes a record from zero bytes, so the fields take the reader's defaults. The arena has no
// storage, which works as long as the defaults need no memory; the check on ok reports a read that
// failed.
EchoCancellerConfig default_config() {
  EchoCancellerConfig c{};
  Arena none;
  arena_init_fixed(&none, nullptr, 0);
  ByteSource empty = byte_source(nullptr, 0);
  int ok = 0;
  read_struct(&empty, &c, &ok, &none);
  EXPECT_EQ(ok, 1);
  return c;
}

// Data and state are passed as targets and live inside the object, while their buffers come from
// the heap arena that the destructor releases. A failed data allocation short-circuits the state
// allocation, so ok means that both succeeded, and a test expecting a refusal can build a Stream
// and just read ok.
struct Stream {
  explicit Stream(const EchoCancellerConfig& config, int32_t rate = 16000) {
    arena_init_heap(&arena);
    ok = echo_canceller_data_alloc(rate, &config, &data, &arena) != nullptr &&
         echo_canceller_state_alloc(&data, &state, &arena) != nullptr;
  }
  ~Stream() { arena_release(&arena); }

  // One call over the inputs' remaining samples; returns the output written.
  int32_t call(const std::vector<int16_t>& ref, size_t* rp, const std::vector<int16_t>& mix,
               size_t* mp, std::vector<int16_t>* out, int32_t room, size_t ref_end = SIZE_MAX,
               size_t mix_end = SIZE_MAX) {
    // Holds at least one sample, so that a room of 0 still passes a real pointer.
    std::vector<int16_t> block(static_cast<size_t>(std::max(room, 1)));
    int32_t rc = 0, mc = 0;
    // The ends are clamped to the vector sizes, so the SIZE_MAX defaults offer everything that
    // remains. An end must not lie before its read position: the subtraction below is unsigned and
    // would wrap.
    const size_t re = std::min(ref_end, ref.size()), me = std::min(mix_end, mix.size());
    const int32_t k = echo_canceller_process(ref.data() + *rp, static_cast<int32_t>(re - *rp),
                                             mix.data() + *mp, static_cast<int32_t>(me - *mp),
                                             &data, &state, &rc, &mc, block.data(), room);
    *rp += static_cast<size_t>(rc);
    *mp += static_cast<size_t>(mc);
    out->insert(out->end(), block.begin(), block.begin() + k);
    return k;
  }

  // Streams the mixed signal through in blocks (offered up to `block` samples
  // ahead, output room `room`) with all of the reference available, then
  // flushes.
  std::vector<int16_t> run(const std::vector<int16_t>& ref, const std::vector<int16_t>& mix,
                           size_t block = 1024, int32_t room = 1024) {
    std::vector<int16_t> out;
    size_t rp = 0, mp = 0, offered = 0;
    for (;;) {
      // The offer never shrinks. It normally reaches one block past the read position, but a wider
      // offer made after a stall stays in force until the position catches up.
      offered = std::min(mix.size(), std::max(offered, mp + block));
      const size_t before_r = rp, before_m = mp;
      const int32_t k = call(ref, &rp, mix, &mp, &out, room, SIZE_MAX, offered);
      // No output and no input taken means the stream is stalled. With mixed samples still held
      // back, the offer grows by another block, which lets a stage that needs more than one block
      // at once proceed; with everything offered, nothing further can happen and the loop ends.
      if (k == 0 && rp == before_r && mp == before_m) {
        if (offered == mix.size()) break;
        offered = std::min(mix.size(), offered + block);
      }
    }
    // A flush call returns at most room samples, so it is repeated until it yields 0.
    std::vector<int16_t> tail(static_cast<size_t>(room));
    for (;;) {
      const int32_t k = echo_canceller_flush(&data, &state, tail.data(), room);
      if (k == 0) break;
      out.insert(out.end(), tail.begin(), tail.begin() + k);
    }
    return out;
  }

  Arena arena;
  EchoCancellerData data{};
  EchoCancellerState state{};
  bool ok = false;
};

TEST(EchoCancellerData, DefaultsAt16kHz) {
  Stream s(default_config());
  ASSERT_TRUE(s.ok);
  // 16000 Hz is 16 samples per ms. The 19200 below is the 1200 ms reference window, to which both
  // buffers add 1024 samples (64 ms) of history. The eraser step is half of its 128 ms window: 128
  // * 16000 * 0.5 / 1000 = 1024.
  EXPECT_EQ(s.data.sample_buffer_history_samples, 1024);
  EXPECT_EQ(s.data.precomputed_alignment, -1);
  EXPECT_EQ(s.state.reference_buffer.capacity, 19200 + 1024);
  EXPECT_EQ(s.state.mixed_buffer.capacity, 19200 + 1024);
  EXPECT_EQ(s.data.eraser_data.sample_step, 1024);
}

TEST(EchoCancellerData, BufferSizesThatCannotWorkAreRefused) {
  struct Case {
    const char* name;
    int32_t history_ms;
    int32_t precomputed;
    const char* log;
  } cases[] = {
      {"no room", -1200, -1,
       "sample_buffer_history_ms -1200 leaves no room in the mixed sample buffer (capacity 0).\n"},
      {"negative room", -5000, 0,
       "sample_buffer_history_ms -5000 leaves no room in the mixed sample buffer (capacity "
       "-60800).\n"},
      {"aligner step larger than the buffer", -400, -1,
       "An aligner step of 14400 mixed samples does not fit the mixed sample buffer of 12800 "
       "samples.\n"},
  };
  // The capacities follow from (1200 + history_ms) * 16: -1200 gives 0, -5000 gives -60800 and
  // -400 gives 12800, which is positive but below the 14400-sample aligner step. The second case
  // sets a precomputed alignment, showing that the room check applies without the aligner too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoCancellerConfig config = default_config();
    config.sample_buffer_history_ms = c.history_ms;
    config.precomputed_alignment = c.precomputed;
    // Must exist before the Stream, because the messages are logged during its construction. The
    // comparison is with the whole captured text, so an additional message would fail it as well.
    android_log::ScopedCapture capture;
    Stream s(config);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(capture.text(), c.log);
  }
  // Without the aligner a short buffer is fine.
  EchoCancellerConfig config = default_config();
  config.sample_buffer_history_ms = -400;
  config.precomputed_alignment = 10;
  EXPECT_TRUE(Stream(config).ok);
}

TEST(EchoCancellerData, FailingPartsFailTheStream) {
  EchoCancellerConfig lpc = default_config();
  // Each of the three configurations breaks one input: an eraser kind that is refused, an aligner
  // step of zero length, and a sample rate of 0, which turns every duration into 0 samples.
  lpc.eraser_config.eraser_type = kEraserTypeLpc;
  EXPECT_FALSE(Stream(lpc).ok);
  EchoCancellerConfig step = default_config();
  step.aligner_config.signal_step_ms = 0;
  EXPECT_FALSE(Stream(step).ok);
  EXPECT_FALSE(Stream(default_config(), 0).ok);
}

TEST(EchoCanceller, PrecomputedAlignmentZeroLatchesAtOnce) {
  EchoCancellerConfig config = default_config();
  config.precomputed_alignment = 0;
  Stream s(config);
  std::vector<int16_t> x = testing::noise(100, 1000, 1), out;
  size_t rp = 0, mp = 0;
  // With nothing to skip, the first call just latches: it returns 0 and leaves all 100 samples of
  // both inputs with the caller, so pairing starts from sample 0 on the following call.
  EXPECT_EQ(s.call(x, &rp, x, &mp, &out, 100), 0);
  EXPECT_EQ(rp, 0u);
  EXPECT_EQ(mp, 0u);
  EXPECT_EQ(s.state.aligner_result.latched, 1);
  EXPECT_EQ(aligner_alignment_index(&s.state.aligner_state, &s.state.aligner_result), 0);
}

TEST(EchoCanceller, PrecomputedAlignmentSkipsThenErasesThePairedEcho) {
  EchoCancellerConfig config = default_config();
  config.precomputed_alignment = 480;
  config.eraser_config.eraser_data_type = kEraserDataFixed;
  Stream s(config);
  ASSERT_TRUE(s.ok);
  // Mixed sample n + 480 is an exact echo of reference sample n.
  const std::vector<int16_t> ref = testing::noise(40000, 8000, 2);
  std::vector<int16_t> mix(40480);
  const std::vector<int16_t> head = testing::noise(480, 3000, 3);
  std::copy(head.begin(), head.end(), mix.begin());
  std::copy(ref.begin(), ref.end(), mix.begin() + 480);
  std::vector<int16_t> out;
  size_t rp = 0, mp = 0;
  // Skipping is limited by the output room and by what is left to skip: 300 samples, then 480 -
  // 300 = 180 although 300 would fit. The reference stays untouched meanwhile, so its sample 0
  // meets mixed sample 480.
  EXPECT_EQ(s.call(ref, &rp, mix, &mp, &out, 300), 300);
  EXPECT_EQ(s.call(ref, &rp, mix, &mp, &out, 300), 180);
  EXPECT_EQ(rp, 0u);
  EXPECT_EQ(mp, 480u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end()), head);
  EXPECT_EQ(s.state.aligner_result.latched, 1);
  // The index is the reference position minus the mixed position of a pair, hence negative when
  // the mixed signal lags.
  EXPECT_EQ(aligner_alignment_index(&s.state.aligner_state, &s.state.aligner_result), -480);
  // Latched: pairs go to the eraser; after its start-up the echo is gone.
  while (s.call(ref, &rp, mix, &mp, &out, 1024) > 0) {
  }
  // Pairs take equally many samples from both inputs, so the distance between the positions stays
  // at the skipped 480.
  EXPECT_EQ(rp, mp - 480);
  ASSERT_GT(out.size(), 30000u);
  // Output sample i corresponds to mixed sample i, so both energies cover the same span. Starting
  // at 4000 leaves out the 480 skipped samples and the eraser's start-up. 30 dB means less than a
  // thousandth of the energy remains.
  const double in = testing::energy(mix.data() + 4000, out.size() - 4000);
  const double left = testing::energy(out.data() + 4000, out.size() - 4000);
  EXPECT_GT(10 * std::log10(in / left), 30.0);
}

TEST(EchoCanceller, AlignmentPhaseDelaysTheMixedSignalUnchanged) {
  Stream s(default_config());
  const std::vector<int16_t> ref = testing::noise(60000, 8000, 4);
  const std::vector<int16_t> mix = testing::noise(60000, 8000, 5);  // no echo: never latches
  std::vector<int16_t> out;
  size_t rp = 0, mp = 0;
  // An output capacity of 0 returns at once.
  EXPECT_EQ(s.call(ref, &rp, mix, &mp, &out, 0), 0);
  EXPECT_EQ(rp + mp, 0u);
  // The buffer's delay appears as missing output until the flush hands over what is still stored,
  // so the full comparison covers both order and completeness.
  const std::vector<int16_t> all = s.run(ref, mix);
  EXPECT_EQ(s.state.aligner_result.latched, 0);
  // Passed through in order and, with the flush, completely.
  EXPECT_EQ(all, mix);
}

// Without sliding a search takes one reference window while the mixed window
// moves on; a search that finds nothing ends, and the next one takes the
// reference again, from where the mixed stream is, so the caller's reference
// backlog stays bounded.
TEST(EchoCanceller, AlignmentTakesOneReferenceWindowPerSearchWithoutSliding) {
  Stream s(default_config());
  const std::vector<int16_t> ref = testing::noise(200000, 8000, 6);
  const std::vector<int16_t> mix = testing::noise(200000, 8000, 7);
  std::vector<int16_t> out;
  size_t rp = 0, mp = 0;
  s.call(ref, &rp, mix, &mp, &out, 60000, SIZE_MAX, 51200);
  EXPECT_EQ(rp, 19200u);
  EXPECT_EQ(mp, 51200u);
  // The second search: reference up to the mixed position and a window more.
  s.call(ref, &rp, mix, &mp, &out, 60000, SIZE_MAX, 60000);
  EXPECT_EQ(rp, 51200u + 19200u);
  EXPECT_EQ(mp, 60000u);
  for (size_t end = 61024; end <= mix.size(); end += 1024) {
    s.call(ref, &rp, mix, &mp, &out, 2048, SIZE_MAX, end);
    ASSERT_EQ(mp, end);
    EXPECT_LT(mp - std::min(mp, rp), 60000u);
  }
  EXPECT_EQ(s.state.aligner_result.latched, 0);
  EXPECT_EQ(out, std::vector<int16_t>(mix.begin(), mix.begin() + static_cast<long>(out.size())));
}

TEST(EchoCanceller, DisplacedMixedSamplesWaitInTheCallersBuffer) {
  Stream s(default_config());
  const std::vector<int16_t> ref = testing::noise(60000, 8000, 8);
  const std::vector<int16_t> mix = testing::noise(60000, 8000, 9);
  std::vector<int16_t> out;
  size_t rp = 0, mp = 0;
  // Fill the mixed buffer: 19200 reference, then 14400 + 3 x 1600 + 1024 =
  // 20224 mixed samples taken (576 short of the next estimate).
  s.call(ref, &rp, mix, &mp, &out, 20224 + 100, SIZE_MAX, 20224);
  ASSERT_EQ(mp, 20224u);
  ASSERT_EQ(out.size(), 0u);
  // The aligner takes the 576, which displace as many; only 100 fit.
  EXPECT_EQ(s.call(ref, &rp, mix, &mp, &out, 100), 100);
  // 576 - 100 = 476 samples have been seen by the aligner but not stored. They are not reported as
  // consumed, so the caller's position moves by 100 while the aligner's count moves by the full
  // 576.
  EXPECT_EQ(s.state.aligner_mixed_samples_to_flush, 476u);
  EXPECT_EQ(mp, 20224u + 100u);
  const uint64_t aligner_mixed = s.state.aligner_state.mixed_count;
  EXPECT_EQ(aligner_mixed, 20800u);
  // The next call stores the waiting samples without running the aligner.
  EXPECT_EQ(s.call(ref, &rp, mix, &mp, &out, 476), 476);
  // Feeding the waiting samples to the aligner a second time would raise its count above 20800 and
  // shift its idea of the lag, hence the check that the count stands still.
  EXPECT_EQ(s.state.aligner_mixed_samples_to_flush, 0u);
  EXPECT_EQ(s.state.aligner_state.mixed_count, aligner_mixed);
  EXPECT_EQ(mp, 20800u);
  EXPECT_EQ(out, std::vector<int16_t>(mix.begin(), mix.begin() + 576));
}

TEST(EchoCanceller, FlushWhileAligningReturnsTheAudioUnchanged) {
  Stream s(default_config());
  const std::vector<int16_t> ref = testing::noise(5000, 8000, 10);
  const std::vector<int16_t> mix = testing::noise(5000, 8000, 11);
  std::vector<int16_t> out;
  size_t rp = 0, mp = 0;
  // 5000 samples are far below the mixed buffer's 20224, so none is displaced and the output comes
  // entirely from the flush: 3000, then 2000, then 0.
  EXPECT_EQ(s.call(ref, &rp, mix, &mp, &out, 4096), 0);
  ASSERT_EQ(mp, 5000u);
  std::vector<int16_t> flushed(3000);
  EXPECT_EQ(echo_canceller_flush(&s.data, &s.state, flushed.data(), 3000), 3000);
  out.insert(out.end(), flushed.begin(), flushed.end());
  EXPECT_EQ(echo_canceller_flush(&s.data, &s.state, flushed.data(), 3000), 2000);
  out.insert(out.end(), flushed.begin(), flushed.begin() + 2000);
  EXPECT_EQ(echo_canceller_flush(&s.data, &s.state, flushed.data(), 3000), 0);
  EXPECT_EQ(out, mix);
}

// End to end: far-end speech played, heard with a delay through a filtered
// echo path, plus near-end speech from 3 s on. The reference capture starts
// 150 ms before the microphone, the echo takes 40 ms, so mixed sample n holds
// the echo of reference sample n + 1760.
TEST(EchoCanceller, SpeechEchoIsFoundAndErased) {
  const std::string dir = std::string(VOXLET_SOURCE_DIR) + "/testdata/echo_canceller/";
  const std::vector<int16_t> far = testing::read_raw_s16le(dir + "far_end.raw");
  const std::vector<int16_t> near_talk = testing::read_raw_s16le(dir + "near_end.raw");
  ASSERT_GT(far.size(), 100000u);
  ASSERT_GT(near_talk.size(), 30000u);
  // At 16 samples per ms the 150 ms lead is 2400 and the 40 ms path is 640, so the expected index
  // is 2400 - 640 = 1760, positive because the reference position is the larger one.
  const size_t lead = 2400, acoustic = 640, k0 = lead - acoustic;
  const std::vector<int16_t>& ref = far;
  // echo[n] = path(ref)[n + lead], the path delaying by `acoustic`.
  const std::vector<int16_t> heard = testing::echo_of(ref, acoustic, 0.8);
  std::vector<int16_t> echo(heard.begin() + static_cast<long>(lead), heard.end());
  // Near-end speech at half level starts at sample 48000 (3 s). Before that the wanted signal is
  // zero, so whatever is output there counts as residual echo.
  std::vector<int16_t> wanted(echo.size(), 0);
  for (size_t n = 0; n < near_talk.size() && 48000 + n < wanted.size(); ++n) {
    wanted[48000 + n] = static_cast<int16_t>(near_talk[n] / 2);
  }
  const std::vector<int16_t> mix = testing::mix(echo, wanted);

  for (uint8_t type : {kEraserDataFixed, kEraserDataFloat}) {
    SCOPED_TRACE(type == kEraserDataFixed ? "fixed" : "float");
    EchoCancellerConfig config = default_config();
    config.eraser_config.eraser_data_type = type;
    Stream s(config);
    ASSERT_TRUE(s.ok);
    const std::vector<int16_t> out = s.run(ref, mix);
    ASSERT_EQ(out.size(), mix.size());
    EXPECT_EQ(s.state.aligner_result.latched, 1);
    EXPECT_EQ(aligner_alignment_index(&s.state.aligner_state, &s.state.aligner_result),
              static_cast<int32_t>(k0));
    // Erasing starts once the mixed buffer (1.3 s) has been paired: measure
    // from 2.5 s on, over single talk (to 3 s) and over everything after.
    const double single = testing::erle_db(echo, out, wanted, 40000, 48000);
    // Here the residual is the output minus the near-end speech, so damage done to that speech
    // counts against the result too, which goes with the lower limit of 8 dB.
    const double erle = testing::erle_db(echo, out, wanted, 40000, out.size());
    printf("ERLE %s: %.1f dB single talk, %.1f dB with double talk\n",
           type == kEraserDataFixed ? "fixed" : "float", single, erle);
    EXPECT_GT(single, 10.0);
    EXPECT_GT(erle, 8.0);
  }
}

// Playback that starts after the stream: the first search only sees a silent
// reference (no valid peak) and, without sliding, would keep that window for
// good. The search starts over on fresh audio and finds the echo, 200 ms
// late, in the second one.
TEST(EchoCanceller, PlaybackStartingLateIsFoundByALaterSearch) {
  const std::string dir = std::string(VOXLET_SOURCE_DIR) + "/testdata/echo_canceller/";
  const std::vector<int16_t> far = testing::read_raw_s16le(dir + "far_end.raw");
  std::vector<int16_t> ref(48000, 0);
  ref.insert(ref.end(), far.begin(), far.end());
  const std::vector<int16_t> echo = testing::echo_of(ref, 3200, 0.8);
  const std::vector<int16_t> mix = testing::mix(echo, testing::noise(echo.size(), 20, 12));
  Stream s(default_config());
  ASSERT_TRUE(s.ok);
  const std::vector<int16_t> out = s.run(ref, mix);
  ASSERT_EQ(out.size(), mix.size());
  EXPECT_EQ(s.state.aligner_result.latched, 1);
  EXPECT_EQ(aligner_alignment_index(&s.state.aligner_state, &s.state.aligner_result), -3200);
  // Latched by 4.4 s of microphone audio, erasing once the buffers are paired.
  const std::vector<int16_t> none(mix.size(), 0);
  const double erle = testing::erle_db(echo, out, none, 100000, out.size());
  printf("ERLE after a late start: %.1f dB\n", erle);
  EXPECT_GT(erle, 20.0);
}

}  // namespace
}  // namespace voxlet
