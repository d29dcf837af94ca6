// The speaker model: the byte-exact worked example, the writer's refusals and
// the write/read round trip.
#include "voxlet/structs/speaker_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/testing/wire.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace {

using testing::AlignedBytes;
using testing::Wire;

// Checks the tagged encoding of the speaker model from both ends: bytes written are compared with
// a hand-built Wire, with serialized_size and with what read_struct gives back. Most tests start
// from model_with, which fills a record around the caller's activations, and successful writes
// mostly go through write, which cuts the buffer to the bytes produced. Failing writes and reads
// run under a ScopedCapture, so the exact log text is part of the contract along with the return
// value.
DeepVerifierSpeakerModel model_with(std::vector<int8_t>& activations) {
  DeepVerifierSpeakerModel m{};
  m.verifier_id = 0x0102030405060708LL;
  // 0xBEEF is above the signed 16-bit maximum. Member and wire are both 2 bytes wide, so the
  // writer skips its range check and copies the bits unchanged.
  m.magnitude = 0xBEEF;
  m.train_count = -3;
  m.activations_size = static_cast<int32_t>(activations.size());
  // The record only borrows the vector's storage, so the vector must outlive the model and must
  // not be resized while it is in use.
  m.activations = activations.empty() ? nullptr : activations.data();
  m.dvector_type = 2;
  return m;
}

std::vector<uint8_t> write(const DeepVerifierSpeakerModel& m, uint32_t capacity) {
  // The 0xAA filler shows up in the result if the writer skips over gap or padding bytes instead
  // of zeroing them.
  std::vector<uint8_t> out(capacity, 0xAA);
  ByteSink sink = byte_sink(out.data(), capacity);
  EXPECT_EQ(write_struct(&m, &sink), 1);
  // sink.pos is the end of the written bytes, so the returned size is the encoded size rather than
  // the capacity.
  out.resize(sink.pos);
  return out;
}

TEST(SpeakerModel, WorkedExampleIs42BytesExactly) {
  std::vector<int8_t> act = {1, -2, 3, -4, 5};
  DeepVerifierSpeakerModel m = model_with(act);
  std::vector<uint8_t> got = write(m, 64);
  Wire w;
  // The count byte is 7 because the version counts as one header word on top of the six fields.
  w.u8(7).i16(0);                     // count, version
  w.u8(1).i64(0x0102030405060708LL);  // 3..11
  w.u8(2).i16(0xBEEF);                // 12..14
  w.u8(3).i32(-3);                    // 15..19
  w.u8(4).i32(5);                     // 20..24
  // The id byte of field 5 sits at 25, so the data would start at 26; six zero bytes move it to
  // 32, the next multiple of 8.
  w.u8(5).zeros(6);                   // 25, alignment 26..31
  w.u8(1).u8(0xFE).u8(3).u8(0xFC).u8(5).zeros(3);  // 32..36, padding 37..39
  w.u8(6).u8(2);                      // 40, 41
  EXPECT_EQ(got, w.bytes);
  EXPECT_EQ(got.size(), 42u);
  EXPECT_EQ(serialized_size(&m, 0), 42u);
}

// With no activations the id byte of field 5 is still written, but no gap, data or padding follows
// it: 26 bytes up to and including that id, plus 2 for dvector_type, give 28. Without a gap the
// size no longer depends on the start position, hence the same 28 from position 5.
TEST(SpeakerModel, EmptyActivationsWrite28BytesAndReadBackNull) {
  std::vector<int8_t> none;
  DeepVerifierSpeakerModel m = model_with(none);
  std::vector<uint8_t> got = write(m, 64);
  EXPECT_EQ(got.size(), 28u);
  EXPECT_EQ(serialized_size(&m, 5), 28u);
  AlignedBytes buf(got);
  ByteSource src = buf.source();
  Arena arena;
  arena_init_fixed(&arena, nullptr, 0);
  DeepVerifierSpeakerModel back;
  // The garbage fill proves that the null pointer and the zero size come from the reader and were
  // not left over from initialization.
  memset(&back, 0x5A, sizeof back);
  int ok = 0;
  EXPECT_EQ(read_struct(&src, &back, &ok, &arena), &back);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(back.activations, nullptr);
  EXPECT_EQ(back.activations_size, 0);
  EXPECT_EQ(src.pos, 28u);
}

TEST(SpeakerModel, SerializedSizeFollowsStartPosition) {
  std::mt19937 rng(7);
  for (int b = 0; b <= 17; ++b) {
    std::vector<int8_t> act(static_cast<size_t>(b), 9);
    DeepVerifierSpeakerModel m = model_with(act);
    for (uint32_t s = 0; s < 16; ++s) {
      // 28 is the fixed part. The gap is what brings position s + 26 to a multiple of 8, and the
      // last term rounds b up to one. For b=5 and s=0 that is 28 + 5 + 6 + 3 = 42; for s=6 the gap
      // vanishes and the size is 36. Subtracting from 64 keeps the unsigned arithmetic from
      // wrapping over the ranges looped here.
      uint32_t expected = b == 0 ? 28u
                                 : 28u + static_cast<uint32_t>(b) + ((64u - s - 2u) % 8u) +
                                       ((64u - static_cast<uint32_t>(b)) % 8u);
      EXPECT_EQ(serialized_size(&m, s), expected) << "b=" << b << " s=" << s;
      // The writer produces exactly that many bytes from that position.
      std::vector<uint8_t> out(s + expected, 0);
      ByteSink sink{out.data(), static_cast<uint32_t>(out.size()), s};
      ASSERT_EQ(write_struct(&m, &sink), 1);
      EXPECT_EQ(sink.pos, s + expected);
    }
  }
}

// The member is an int32 but its wire type is uint8, so only 0 to 255 fit. 256 is the first value
// too large and -1 the nearest one below. The refusal comes before the field's id byte and returns
// at once, so the log holds this single message, without a newline.
TEST(SpeakerModel, RefusesDvectorTypeThatDoesNotFitItsByte) {
  std::vector<int8_t> act = {1};
  for (int32_t bad : {256, 300, -1}) {
    DeepVerifierSpeakerModel m = model_with(act);
    m.dvector_type = bad;
    std::vector<uint8_t> out(64);
    ByteSink sink = byte_sink(out.data(), 64);
    android_log::ScopedCapture c;
    EXPECT_EQ(write_struct(&m, &sink), 0);
    EXPECT_EQ(c.text(), "Storage type for DeepVerifierSpeakerModel.dvector_type is not large enough.");
  }
}

// The encoding needs 42 bytes. With 41, the id byte of field 6 takes the last one at offset 40 and
// its value finds no room, so the sink's message comes first and the writer's message naming the
// field follows.
TEST(SpeakerModel, SinkOneByteShortNamesTheFieldThatDidNotFit) {
  std::vector<int8_t> act = {1, 2, 3, 4, 5};
  DeepVerifierSpeakerModel m = model_with(act);
  std::vector<uint8_t> out(41);
  ByteSink sink = byte_sink(out.data(), 41);
  android_log::ScopedCapture c;
  EXPECT_EQ(write_struct(&m, &sink), 0);
  EXPECT_EQ(c.text(),
            "out of memory! size=1 alignment=1 avail=0 need=1\n"
            "Failed to write DeepVerifierSpeakerModel.dvector_type\n");
}

// The capacities stop the write at different steps. At 30, activations start from 26 and need 6
// gap bytes plus 5 data bytes, so need=11 while only 4 are left. At 38, the data ends at 37 and
// the 3 padding bytes meet a single free one.
TEST(SpeakerModel, SinkFailuresOfHeaderIdActivationsAndPadding) {
  std::vector<int8_t> act = {1, 2, 3, 4, 5};
  DeepVerifierSpeakerModel m = model_with(act);
  struct Case {
    uint32_t capacity;
    const char* log;
  } cases[] = {
      {0, "out of memory! size=1 alignment=1 avail=0 need=1\n"
          "Failed to write DeepVerifierSpeakerModel num_fields.\n"},
      {2, "out of memory! size=2 alignment=1 avail=1 need=2\n"
          "Failed to write DeepVerifierSpeakerModel's version number.\n"},
      {3, "out of memory! size=1 alignment=1 avail=0 need=1\n"
          "Failed to write verifier_id's field id\n"},
      {30, "out of memory! size=5 alignment=8 avail=4 need=11\n"
           "Failed to write DeepVerifierSpeakerModel.activations\n"},
      {38, "out of memory! size=3 alignment=1 avail=1 need=3\n"
           "Failed to write padding for DeepVerifierSpeakerModel.activations\n"},
  };
  for (const Case& k : cases) {
    // The extra byte keeps data() from being an empty vector's pointer at capacity 0; the sink is
    // still told the smaller capacity.
    std::vector<uint8_t> out(k.capacity + 1);
    ByteSink sink = byte_sink(out.data(), k.capacity);
    android_log::ScopedCapture c;
    EXPECT_EQ(write_struct(&m, &sink), 0);
    EXPECT_EQ(c.text(), k.log) << "capacity " << k.capacity;
  }
}

TEST(SpeakerModel, RoundTripOfRandomModels) {
  std::mt19937 rng(2024);
  for (int iter = 0; iter < 200; ++iter) {
    std::vector<int8_t> act(rng() % 40);
    for (int8_t& a : act) a = static_cast<int8_t>(rng());
    DeepVerifierSpeakerModel m = model_with(act);
    m.verifier_id = static_cast<int64_t>((uint64_t{rng()} << 32) | rng());
    m.magnitude = static_cast<uint16_t>(rng());
    m.train_count = static_cast<int32_t>(rng());
    // Kept within 0 to 255, since the writer refuses anything that does not fit the wire byte.
    m.dvector_type = static_cast<int32_t>(rng() % 256);
    // At most 39 activations give 28 + 6 + 40 = 74 bytes, so 128 is enough.
    std::vector<uint8_t> bytes = write(m, 128);
    AlignedBytes buf(bytes);
    ByteSource src = buf.source();
    Arena arena;
    arena_init_fixed(&arena, nullptr, 0);  // decoding in place allocates nothing
    DeepVerifierSpeakerModel back{};
    int ok = 0;
    ASSERT_NE(read_struct(&src, &back, &ok, &arena), nullptr);
    EXPECT_EQ(src.pos, bytes.size());
    EXPECT_EQ(back.verifier_id, m.verifier_id);
    EXPECT_EQ(back.magnitude, m.magnitude);
    EXPECT_EQ(back.train_count, m.train_count);
    EXPECT_EQ(back.dvector_type, m.dvector_type);
    ASSERT_EQ(back.activations_size, m.activations_size);
    if (!act.empty()) {
      // The 8-byte alignment on the wire is relative to the buffer start; it becomes a real
      // address alignment only because AlignedBytes places the buffer on a 16-byte boundary.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(back.activations) % 8, 0u);
      EXPECT_EQ(memcmp(back.activations, act.data(), act.size()), 0);
    }
  }
}

TEST(SpeakerModel, MissingActivationsAndDependencyOrder) {
  // activations before activations_size: the dependency message.
  Wire w;
  // The input ends right after id 5, so the dependency has to be reported before any activation
  // data is looked for. ok starts at 1 to show that the reader clears it.
  w.u8(3).i16(0).u8(5);
  AlignedBytes buf(w.bytes);
  ByteSource src = buf.source();
  Arena arena;
  arena_init_fixed(&arena, nullptr, 0);
  DeepVerifierSpeakerModel m{};
  int ok = 1;
  android_log::ScopedCapture c;
  EXPECT_EQ(read_struct(&src, &m, &ok, &arena), nullptr);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(c.text(), "activations_size has not been set yet, and it is a dependency for activations.\n");
}

}  // namespace
}  // namespace voxlet
