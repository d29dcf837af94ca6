// The generic reader and writer over a small set of test types that use every
// field kind: the rules and messages of the format, edge by edge.
#include "voxlet/structs/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/structs/testing/wire.h"
#include "voxlet/structs/writer.h"

namespace voxlet {

// --- test types ---------------------------------------------------------------

struct Leaf {
  int32_t a;
  float f;
};
VOXLET_DECLARE_SCHEMA(Leaf)

struct ReqLeaf {
  int16_t x;
  int16_t y;
};
VOXLET_DECLARE_SCHEMA(ReqLeaf)

struct Alt {
  uint8_t b;
};
VOXLET_DECLARE_SCHEMA(Alt)

struct Versioned {
  int32_t v;
};
VOXLET_DECLARE_SCHEMA(Versioned)

union Choice {
  // The union carries no tag of its own; Tree.kind tells which member is live, 0 for leaf and 1
  // for alt, through kChoiceCases.
  Leaf leaf;
  Alt alt;
};

// n counts the elements of both values and blob, and bpe is the blob's element size: n = 3 with
// bpe = 2 means three int16 values and 6 blob bytes. After a read, leaves and opt are arena
// records, while values and blob point into the source buffer and are valid only as long as it is.
struct Tree {
  int32_t count;
  Leaf* leaves;
  Leaf inner;
  ReqLeaf* opt;
  uint8_t kind;
  Choice choice;
  uint16_t n;
  const int16_t* values;
  int8_t bpe;
  const uint8_t* blob;
  // Stored as int32 but sent as int8, so that the reader has to widen it. A value outside
  // -128..127 would not survive a round trip.
  int32_t widened;
};
VOXLET_DECLARE_SCHEMA(Tree)

struct Holder {
  // Neither member can be defaulted: r has required fields and ver has a version word, and an
  // empty source supplies neither. A Holder therefore reads only when both fields are present.
  ReqLeaf r;
  Versioned ver;
};
VOXLET_DECLARE_SCHEMA(Holder)

namespace {
// The defaults are non-zero so that a test can tell an applied default from the arena's zero fill.
constexpr FieldSchema kLeafFields[] = {
    VOXLET_SCALAR(Leaf, 1, a, kInt32, 7),
    VOXLET_SCALAR(Leaf, 2, f, kFloat32, 0.95),
};
constexpr FieldSchema kReqLeafFields[] = {
    VOXLET_SCALAR_REQ(ReqLeaf, 1, x, kInt16),
    VOXLET_SCALAR_REQ(ReqLeaf, 2, y, kInt16),
};
constexpr FieldSchema kAltFields[] = {
    VOXLET_SCALAR(Alt, 1, b, kUInt8, 3),
};
constexpr FieldSchema kVersionedFields[] = {
    VOXLET_SCALAR(Versioned, 1, v, kInt32, 0),
};
}  // namespace
VOXLET_DEFINE_SCHEMA(Leaf, kNoHeader, kLeafFields);
VOXLET_DEFINE_SCHEMA(ReqLeaf, kNoHeader, kReqLeafFields);
VOXLET_DEFINE_SCHEMA(Alt, kNoHeader, kAltFields);
VOXLET_DEFINE_SCHEMA(Versioned, schema_version(2), kVersionedFields);

namespace {
constexpr SelectorCase kChoiceCases[] = {{0, &kLeafSchema}, {1, &kAltSchema}};
// Table order is not id order: 250 stands before 7, and 8 before 9, so that each array follows the
// fields that size it. values is aligned to 16 and padded to a multiple of 4 elements; blob has
// alignment 1 and no padding, so it starts right after its id byte.
constexpr FieldSchema kTreeFields[] = {
    VOXLET_SCALAR(Tree, 1, count, kInt32, 0),
    VOXLET_STRUCT_ARRAY(Tree, 2, leaves, 1, kOptional),
    VOXLET_NESTED(Tree, 3, inner, kOptional),
    VOXLET_OPTIONAL_NESTED(Tree, 4, opt),
    VOXLET_SCALAR(Tree, 5, kind, kUInt8, 0),
    VOXLET_SELECTED(Tree, 6, choice, 5, kChoiceCases, kOptional),
    VOXLET_SCALAR(Tree, 250, n, kUInt16, 0),
    VOXLET_INPLACE(Tree, 7, values, kInt16, 250, 16, 4, kOptional),
    VOXLET_SCALAR(Tree, 8, bpe, kInt8, 1),
    VOXLET_INPLACE_SIZED(Tree, 9, blob, 250, 8, 1, 0, kOptional),
    VOXLET_SCALAR(Tree, 10, widened, kInt8, -1),
};
constexpr FieldSchema kHolderFields[] = {
    VOXLET_NESTED(Holder, 1, r, kOptional),
    VOXLET_NESTED(Holder, 2, ver, kOptional),
};
}  // namespace
VOXLET_DEFINE_SCHEMA(Tree, schema_magic(0x1234), kTreeFields);
VOXLET_DEFINE_SCHEMA(Holder, kNoHeader, kHolderFields);

namespace {

using testing::AlignedBytes;
using testing::Wire;

// Reads `w` as T from a 16-aligned copy with a heap arena; returns the log.
template <typename T>
struct Read {
  // The source is taken from buf, not from w, because in-place pointers in the record must outlive
  // the temporary Wire that most tests pass. The capture covers only the read, so log holds that
  // call's messages alone.
  explicit Read(const Wire& w) : buf(w.bytes) {
    arena_init_heap(&arena);
    src = buf.source();
    android_log::ScopedCapture c;
    record = read_struct<T>(&src, nullptr, &ok, &arena);
    log = c.text();
  }
  // Needed after a failed read too, since read_struct leaves whatever it had already allocated in
  // the arena.
  ~Read() { arena_release(&arena); }
  AlignedBytes buf;
  ByteSource src;
  Arena arena;
  // Starts at a value read_struct does not report, so a test that sees 0 or 1 knows that the call
  // wrote it.
  int ok = -1;
  T* record = nullptr;
  std::string log;
};

// The count byte includes the magic word, hence the 1 added to the number of fields.
// tree_header(2) gives 03 34 12, and the first field id lies at position 3, the base of the
// offsets in the expected messages below.
Wire tree_header(uint32_t fields) {
  Wire w;
  w.u8(1 + fields).i16(0x1234);
  return w;
}

TEST(Reader, ExhaustedOrZeroCountGivesEveryDefault) {
  // The two sources decode alike but end differently: the empty one leaves pos at 0, the other at
  // 1 after its count byte, which the comparison with w.size() covers.
  for (const Wire& w : {Wire{}, Wire{}.u8(0)}) {
    Read<Leaf> r(w);
    ASSERT_EQ(r.ok, 1) << r.log;
    EXPECT_EQ(r.record->a, 7);
    EXPECT_EQ(r.record->f, 0.95f);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.src.pos, w.size());
  }
}

TEST(Reader, HeaderFailures) {
  // A type with a magic number cannot default from nothing: the exhausted count reads as 0 without
  // moving pos, and the magic read then fails at 0. In the second case the count is consumed,
  // leaving one byte where two are needed.
  struct Case {
    Wire wire;
    const char* log;
  } cases[] = {
      {Wire{}, "read failed &magic_number buffer.size 0 length 2 pos 0\n"
               "Failed to read Tree's magic number.\n"},
      {Wire{}.u8(1).u8(0x34), "read failed &magic_number buffer.size 2 length 2 pos 1\n"
                              "Failed to read Tree's magic number.\n"},
      {Wire{}.u8(1).i16(0x1235), "Invalid magic number for Tree.\n"},
  };
  for (const Case& k : cases) {
    Read<Tree> r(k.wire);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.record, nullptr);
    EXPECT_EQ(r.log, k.log);
  }
  Read<Versioned> v(Wire{}.u8(1).i16(3));
  EXPECT_EQ(v.log, "Invalid version number for Versioned.\n");
  Read<Versioned> e(Wire{});
  EXPECT_EQ(e.log,
            "read failed &version_number buffer.size 0 length 2 pos 0\n"
            "Failed to read Versioned's version number.\n");
}

TEST(Reader, CountEqualToHeaderReadsNoFieldAndCountBelowHeaderReadsToTheEnd) {
  Read<Tree> r(tree_header(0).u8(10).u8(0xAA));  // count 1: no field, trailing bytes unread
  ASSERT_EQ(r.ok, 1) << r.log;
  EXPECT_EQ(r.src.pos, 3u);
  EXPECT_EQ(r.record->widened, -1);
  // Count 0 with one header word: 255 fields wanted, the source runs out.
  Wire w;
  w.u8(0).i16(0x1234).u8(10).u8(0xFE);
  // Field 10 is still decoded from positions 3 and 4, so the failure comes at the next id, at
  // position 5 of 5.
  Read<Tree> low(w);
  EXPECT_EQ(low.ok, 0);
  EXPECT_EQ(low.log,
            "read failed &field_id buffer.size 5 length 1 pos 5\n"
            "Missing field id in a Tree 0x5\n");
}

TEST(Reader, ScalarsWidenByWireSignednessAndShortScalarsNameTheirTarget) {
  // The wire type decides the extension: 0xFE is int8 and becomes -2, not 254. The absent choice
  // is filled in after the fields are read, so it follows the kind of 1 from the wire and not the
  // default kind of 0.
  Read<Tree> r(tree_header(2).u8(10).u8(0xFE).u8(5).u8(1));
  ASSERT_EQ(r.ok, 1) << r.log;
  EXPECT_EQ(r.record->widened, -2);
  EXPECT_EQ(r.record->kind, 1);
  EXPECT_EQ(r.record->choice.alt.b, 3);  // default of the selected type
  // Same width: straight into the member ("obj->").
  Read<Leaf> direct(Wire{}.u8(1).u8(1).u8(2).u8(3));
  EXPECT_EQ(direct.log,
            "read failed obj->a buffer.size 4 length 4 pos 2\n"
            "Failed to read Leaf.a at 0x2\n");
  // Wider member: through a temporary.
  Read<Tree> widened(tree_header(1).u8(10));
  EXPECT_EQ(widened.log,
            "read failed &read_target buffer.size 4 length 1 pos 4\n"
            "Failed to read Tree.widened at 0x4\n");
}

TEST(Reader, DuplicateFieldLaterValueWins) {
  // Repeating a is accepted because no other field depends on it; a repeated length is subject to
  // a further rule, tested in LengthChangedAfterItsArrayWasReadIsRefused.
  Read<Leaf> r(Wire{}.u8(2).u8(1).i32(5).u8(1).i32(9));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.record->a, 9);
}

TEST(Reader, RequiredFieldsNameTheFirstMissingInFieldOrder) {
  Read<ReqLeaf> none(Wire{});
  EXPECT_EQ(none.log, "x has not been set in ReqLeaf.\n");
  Read<ReqLeaf> only_x(Wire{}.u8(1).u8(1).i16(4));
  EXPECT_EQ(only_x.log, "y has not been set in ReqLeaf.\n");
}

TEST(Reader, NestedDefaultThatCannotBeBuiltFails) {
  // An absent nested struct is built by reading its type from an empty source, so the inner type's
  // own complaint comes first and the enclosing field's line second.
  Read<Holder> r(Wire{});
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.log,
            "x has not been set in ReqLeaf.\n"
            "Failed setting Holder.r default\n");
  // A nested type with a header cannot default from an empty source either.
  Read<Holder> v(Wire{}.u8(1).u8(1).u8(2).u8(1).i16(1).u8(2).i16(2));
  EXPECT_EQ(v.log,
            "read failed &version_number buffer.size 0 length 2 pos 0\n"
            "Failed to read Versioned's version number.\n"
            "Failed setting Holder.ver default\n");
}

TEST(Reader, NestedFailuresChainFromTheInnermostOutwards) {
  // Tree.leaves element 1 has a short float.
  Wire w = tree_header(2);
  w.u8(1).i32(2).u8(2);
  w.u8(1).u8(1).i32(3);  // element 0
  // The header takes 0 to 2, the count field 3 to 7, the array id 8 and element 0 takes 9 to 14.
  // Element 1 has its count at 15 and its id at 16, so the float starts at 17 (0x11) with one byte
  // left of the four it needs.
  w.u8(1).u8(2).u8(0);   // element 1: float cut short
  Read<Tree> r(w);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.log,
            "read failed obj->f buffer.size 18 length 4 pos 17\n"
            "Failed to read Leaf.f at 0x11\n"
            "Failed to read element 1 of Tree.leaves.\n");
  Wire n = tree_header(1);
  n.u8(3).u8(1).u8(9);  // unknown id inside the nested Leaf
  Read<Tree> nested(n);
  // The diagnostics text ends without a newline, so the enclosing struct's line follows directly
  // after "2 = 0".
  EXPECT_EQ(nested.log,
            "Unknown field id 9 in Leaf\n"
            "Unknown field diagnostics for struct Leaf:\nBuffer: pos = 6 size = 6 contents = "
            "00000000000000000000000000000000\nFields set: 1 = 0, 2 = 0"
            "Failed to read Tree.inner\n");
}

TEST(Reader, UnknownFieldDiagnosticsShowSixteenBytesZeroFilledAndSetFieldsById) {
  Wire w = tree_header(3);
  // The unknown id 77 is at position 8, so the dump starts at 9, where 9 of the 18 bytes remain
  // and 7 zeros fill the rest. Field 250 is listed last although it stands before 7 in the table
  // and came first on the wire.
  w.u8(250).i16(0).u8(10).u8(1).u8(77).le(0x0807060504030201ull, 8).u8(0xAB);
  Read<Tree> r(w);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.log,
            "Unknown field id 77 in Tree\n"
            "Unknown field diagnostics for struct Tree:\nBuffer: pos = 9 size = 18 contents = "
            "0102030405060708ab00000000000000\n"
            "Fields set: 1 = 0, 2 = 0, 3 = 0, 4 = 0, 5 = 0, 6 = 0, 7 = 0, 8 = 0, 9 = 0, "
            "10 = 1, 250 = 1");
}

TEST(Reader, OptionalNestedAbsentPresentAndPeekFailure) {
  // A byte of 255 where the nested count byte would stand means null, and it is consumed, so pos
  // ends at 5.
  Read<Tree> absent(tree_header(1).u8(4).u8(255));
  ASSERT_EQ(absent.ok, 1);
  EXPECT_EQ(absent.record->opt, nullptr);
  EXPECT_EQ(absent.src.pos, 5u);
  // The byte after the id is only peeked at to test for null; being 2, it is then read again as
  // ReqLeaf's own count byte.
  Read<Tree> present(tree_header(1).u8(4).u8(2).u8(1).i16(-5).u8(2).i16(6));
  ASSERT_EQ(present.ok, 1) << present.log;
  ASSERT_NE(present.record->opt, nullptr);
  EXPECT_EQ(present.record->opt->x, -5);
  EXPECT_EQ(present.record->opt->y, 6);
  Read<Tree> peek(tree_header(1).u8(4));
  EXPECT_EQ(peek.log,
            "peek failed &tmp_fields buffer.size 4 length 1 pos 4\n"
            "Failed to read fields of Tree.opt\n");
  Read<Tree> bad(tree_header(1).u8(4).u8(1).u8(1).i16(1));
  EXPECT_EQ(bad.log,
            "y has not been set in ReqLeaf.\n"
            "Failed to read Tree.opt\n");
}

TEST(Reader, SelectedStructs) {
  // Selector first, then the chosen type in place.
  Read<Tree> alt(tree_header(2).u8(5).u8(1).u8(6).u8(1).u8(1).u8(42));
  ASSERT_EQ(alt.ok, 1) << alt.log;
  EXPECT_EQ(alt.record->choice.alt.b, 42);
  // Unset selector: its default (0) picks Leaf for the default.
  Read<Tree> def(tree_header(0));
  ASSERT_EQ(def.ok, 1);
  EXPECT_EQ(def.record->choice.leaf.a, 7);
  // Area zeroed before the read: bytes of the union beyond Alt stay zero.
  Read<Tree> zero(tree_header(2).u8(5).u8(1).u8(6).u8(0));
  ASSERT_EQ(zero.ok, 1);
  EXPECT_EQ(zero.record->choice.alt.b, 3);
  // Leaf's 8 bytes set the size of the union, so 7 bytes lie beyond Alt's single one.
  uint8_t rest[sizeof(Choice) - 1];
  memcpy(rest, reinterpret_cast<uint8_t*>(&zero.record->choice) + 1, sizeof rest);
  for (uint8_t b : rest) EXPECT_EQ(b, 0);
  // Selected before its selector.
  Read<Tree> early(tree_header(1).u8(6).u8(0));
  EXPECT_EQ(early.log, "kind has not been set yet, and it is a dependency for choice.\n");
  // A selector naming no type: when read and when defaulted.
  Read<Tree> bad_read(tree_header(2).u8(5).u8(2).u8(6).u8(0));
  EXPECT_EQ(bad_read.log, "Tree.kind is not a valid type for Tree.choice");
  Read<Tree> bad_default(tree_header(1).u8(5).u8(2));
  EXPECT_EQ(bad_default.ok, 0);
  EXPECT_EQ(bad_default.log, "Tree.kind is not a valid type for Tree.choice");
}

TEST(Reader, StructArrays) {
  // A zero count takes no bytes after the array's id: 3 for the header, 5 for count and 1 for the
  // id make 9.
  Read<Tree> zero(tree_header(2).u8(1).i32(0).u8(2));
  ASSERT_EQ(zero.ok, 1);
  EXPECT_EQ(zero.record->leaves, nullptr);
  EXPECT_EQ(zero.src.pos, 9u);
  Wire w = tree_header(2);
  // Element 0 sets a to 11; element 1 is a lone zero count byte, which is a complete Leaf with a =
  // 7.
  w.u8(1).i32(2).u8(2).u8(1).u8(1).i32(11).u8(0);
  Read<Tree> two(w);
  ASSERT_EQ(two.ok, 1) << two.log;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(two.record->leaves) % 16, 0u);
  EXPECT_EQ(two.record->leaves[0].a, 11);
  EXPECT_EQ(two.record->leaves[1].a, 7);
  Read<Tree> early(tree_header(1).u8(2));
  EXPECT_EQ(early.log, "count has not been set yet, and it is a dependency for leaves.\n");
  // Negative counts and counts beyond the bytes left are refused before allocating.
  for (int64_t bad : {int64_t{-1}, int64_t{INT32_MAX}, int64_t{5}}) {
    Wire b = tree_header(2);
    // An element takes at least its count byte, so 5 elements cannot fit in the 2 bytes left after
    // the array id. Refusing here keeps a bad count from driving a huge allocation.
    b.u8(1).i32(bad).u8(2).u8(0).u8(0);
    Read<Tree> r(b);
    EXPECT_EQ(r.log, "Failed to alloc Tree.leaves.\n") << bad;
  }
}

TEST(Reader, InPlaceArrays) {
  // Zero length: null, nothing consumed, not even alignment.
  Read<Tree> empty(tree_header(3).u8(250).i16(0).u8(7).u8(10).u8(3));
  ASSERT_EQ(empty.ok, 1) << empty.log;
  EXPECT_EQ(empty.record->values, nullptr);
  EXPECT_EQ(empty.src.pos, 9u);
  EXPECT_EQ(empty.record->widened, 3);
  // Three int16 values at 16, padded to four elements: exact fit.
  Wire w = tree_header(2);
  // The id ends at 7, so align(16) moves to 16; three values take 6 bytes to 22, and rounding up
  // to four elements ends at 24.
  w.u8(250).i16(3).u8(7).align(16).i16(1).i16(-2).i16(3).zeros(2);
  Read<Tree> fit(w);
  ASSERT_EQ(fit.ok, 1) << fit.log;
  EXPECT_EQ(fit.record->values, reinterpret_cast<const int16_t*>(fit.buf.data() + 16));
  EXPECT_EQ(fit.record->values[1], -2);
  EXPECT_EQ(fit.src.pos, 24u);
  // Padding cut one byte short: the same bytes without the last one.
  Wire p = tree_header(2);
  p.u8(250).i16(3).u8(7).align(16).i16(1).i16(-2).i16(3).zeros(1);
  ASSERT_EQ(p.bytes, std::vector<uint8_t>(w.bytes.begin(), w.bytes.end() - 1));
  // The data itself ends at 22, within the 23 bytes, so only the rounding to 24 fails. That check
  // is separate and has its own message.
  Read<Tree> pad(p);
  EXPECT_EQ(pad.log, "Padding on Tree.values is over the end of the source.\n");
  // Data one byte past the end.
  Wire d = tree_header(2);
  d.u8(250).i16(3).u8(7).align(16).zeros(5);
  // Here 5 bytes follow position 16 and the three values need 6, so the read fails before padding
  // is considered.
  Read<Tree> past(d);
  EXPECT_EQ(past.log,
            "skip failed obj->values buffer.size 21 length 6 pos 16\n"
            "Could not offset into loaded data for Tree.values\n");
  // Before its length field.
  Read<Tree> early(tree_header(1).u8(7));
  EXPECT_EQ(early.log, "n has not been set yet, and it is a dependency for values.\n");
}

TEST(Reader, InPlaceArrayWithElementSizeFromAField) {
  Wire w = tree_header(3);
  // The blob's id is at 8, and with alignment 1 its data starts at 9; 3 elements of 2 bytes end at
  // 15. No values field is present, so n = 3 sizes the blob alone.
  w.u8(250).i16(3).u8(8).u8(2).u8(9).i16(1).i16(2).i16(3);
  Read<Tree> r(w);
  ASSERT_EQ(r.ok, 1) << r.log;
  EXPECT_EQ(r.record->blob, r.buf.data() + 9);
  EXPECT_EQ(r.src.pos, 15u);
  // Count 0xFFFF with element size -1 (negative): refused, never wrapped.
  Wire n = tree_header(3);
  n.u8(250).i16(0xFFFF).u8(8).u8(0xFF).u8(9);
  Read<Tree> neg(n);
  EXPECT_EQ(neg.ok, 0);
  // The comparison stops before the numbers, so the test does not fix how the refused length is
  // printed.
  EXPECT_EQ(neg.log.substr(0, 23), "skip failed obj->blob b");
  EXPECT_NE(neg.log.find("Could not offset into loaded data for Tree.blob\n"), std::string::npos);
}

TEST(Reader, LengthChangedAfterItsArrayWasReadIsRefused) {
  Wire w = tree_header(4);
  // One blob byte is taken while n is 1. Accepting the later 200 would leave a record that claims
  // 200 bytes behind a pointer to one checked byte.
  w.u8(8).u8(1).u8(250).i16(1).u8(9).u8(0xAA).u8(250).i16(200);
  Read<Tree> r(w);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.log, "Tree.n changed after Tree.blob, which depends on it, was read.\n");
  // Setting it again to the same value is harmless.
  Wire same = tree_header(4);
  same.u8(8).u8(1).u8(250).i16(1).u8(9).u8(0xAA).u8(250).i16(1);
  Read<Tree> s(same);
  EXPECT_EQ(s.ok, 1) << s.log;
}

TEST(Reader, DecodingInPlaceAllocatesNothing) {
  Wire w = tree_header(2);
  w.u8(250).i16(2).u8(7).align(16).i16(5).i16(6).zeros(4);
  AlignedBytes buf(w.bytes);
  ByteSource src = buf.source();
  Arena arena;
  // A fixed arena of zero bytes turns any allocation into a failure, so the successful read that
  // follows proves that none was tried.
  arena_init_fixed(&arena, nullptr, 0);
  Tree t;
  int ok = 0;
  EXPECT_EQ(read_struct(&src, &t, &ok, &arena), &t);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(t.values[1], 6);
  // An optional nested struct needs the arena: the empty one refuses.
  AlignedBytes buf2(tree_header(1).u8(4).u8(0).bytes);
  src = buf2.source();
  android_log::ScopedCapture c;
  EXPECT_EQ(read_struct(&src, &t, &ok, &arena), nullptr);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(c.text(),
            "out of memory! size=4 align_size=16 avail=0 need=4\n"
            "Failed to alloc ReqLeaf.\n"
            "Failed to read Tree.opt\n");
}

// Every record the writer produces reads back, and writing it again gives the
// same bytes.
TEST(Writer, RoundTripOfEveryKind) {
  // The fixed seed repeats the same 100 records on every run, so a failure can be reproduced.
  std::mt19937 rng(99);
  for (int iter = 0; iter < 100; ++iter) {
    // -0.0f equals 0.0f in a float comparison; the byte comparison at the end also catches a lost
    // sign.
    Leaf leaves[3] = {{1, 0.5f}, {-2, 1e9f}, {3, -0.0f}};
    ReqLeaf opt{static_cast<int16_t>(rng()), 4};
    std::vector<int16_t> values(rng() % 10);
    for (int16_t& v : values) v = static_cast<int16_t>(rng());
    // n serves both arrays, so the blob must hold exactly values.size() elements of bpe = 3 bytes.
    std::vector<uint8_t> blob(values.size() * 3, 0x5C);
    Tree t{};
    // At most 3, the number of leaves available.
    t.count = static_cast<int32_t>(rng() % 4);
    t.leaves = t.count ? leaves : nullptr;
    t.inner = {static_cast<int32_t>(rng()), 2.5f};
    t.opt = rng() % 2 ? &opt : nullptr;
    t.kind = static_cast<uint8_t>(rng() % 2);
    if (t.kind == 0) {
      t.choice.leaf = {8, 9.0f};
    } else {
      t.choice.alt = {200};
    }
    t.n = static_cast<uint16_t>(values.size());
    t.values = values.empty() ? nullptr : values.data();
    t.bpe = 3;
    t.blob = blob.empty() ? nullptr : blob.data();
    // Cut to int8 first, because that is all the wire carries.
    t.widened = static_cast<int8_t>(rng());
    uint32_t size = serialized_size(&t, 0);
    std::vector<uint8_t> bytes(size);
    ByteSink sink = byte_sink(bytes.data(), size);
    ASSERT_EQ(write_struct(&t, &sink), 1);
    // The sizing pass and the writing pass must agree to the byte, alignment gaps and padding
    // included.
    ASSERT_EQ(sink.pos, size);
    Wire w;
    w.bytes = bytes;
    Read<Tree> r(w);
    ASSERT_EQ(r.ok, 1) << r.log;
    EXPECT_EQ(r.src.pos, size);
    std::vector<uint8_t> again(size);
    ByteSink sink2 = byte_sink(again.data(), size);
    // Comparing the bytes of a second write checks what the pointers lead to, where comparing the
    // records would compare addresses.
    ASSERT_EQ(write_struct(r.record, &sink2), 1);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(r.record->widened, t.widened);
    if (t.opt) {
      EXPECT_EQ(r.record->opt->x, opt.x);
    }
  }
}

TEST(Writer, RefusesWhatTheRecordCannotBack) {
  Tree t{};
  t.kind = 0;
  // bpe is 0 in the zeroed record, so the blob's length is 2 * 0 and values is the only array that
  // lacks its data.
  t.n = 2;  // values null with a length
  std::vector<uint8_t> out(256);
  ByteSink sink = byte_sink(out.data(), 256);
  android_log::ScopedCapture c;
  EXPECT_EQ(write_struct(&t, &sink), 0);
  EXPECT_EQ(c.text(), "Failed to write Tree.values\n");
  t.n = 0;
  t.kind = 7;
  // The failed write may have advanced the sink, so the second case starts again from position 0.
  sink = byte_sink(out.data(), 256);
  android_log::ScopedCapture c2;
  EXPECT_EQ(write_struct(&t, &sink), 0);
  EXPECT_EQ(c2.text(), "Tree.kind is not a valid type for Tree.choiceFailed to write Tree.choice\n");
}

TEST(Cursors, SinkWriteAndReserve) {
  uint8_t buf[8];
  // The non-zero fill makes the zeros written into the alignment gap visible.
  memset(buf, 0xEE, sizeof buf);
  ByteSink sink = byte_sink(buf, 8);
  EXPECT_EQ(sink_write(nullptr, 0, 3, &sink), 1);  // zero length: not even the alignment check
  uint8_t one = 1;
  EXPECT_EQ(sink_write(&one, 1, 1, &sink), 1);
  // The single byte left pos at 1; aligning to 4 skips and clears 1 to 3, and two bytes from 4
  // bring pos to 6.
  uint8_t* p = static_cast<uint8_t*>(sink_reserve(2, 4, 1, &sink));
  ASSERT_EQ(p, buf + 4);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(sink.pos, 6u);
  android_log::ScopedCapture c;
  EXPECT_EQ(sink_reserve(3, 1, 0, &sink), nullptr);
  EXPECT_EQ(c.text(), "out of memory! size=3 alignment=1 avail=2 need=3\n");
  sink.pos = 8;
  android_log::ScopedCapture c2;
  EXPECT_EQ(sink_reserve(0, 1, 0, &sink), nullptr);  // a full sink refuses even 0 bytes
  EXPECT_EQ(c2.text(), "out of memory! size=0 alignment=1 avail=0 need=0\n");
}

TEST(CursorsDeathTest, AlignmentMustBeAPowerOfTwo) {
  uint8_t buf[8];
  ByteSink sink = byte_sink(buf, 8);
  uint8_t one = 1;
  // The size is 1 because a zero-length write returns before its alignment is checked, as
  // SinkWriteAndReserve shows.
  EXPECT_DEATH(sink_write(&one, 1, 3, &sink), "Padding/Alignment value should be a power of 2.");
  // 0x10000 is itself a power of two, yet it ends in the same abort, so not every power of two is
  // accepted.
  EXPECT_DEATH(sink_reserve(1, 0x10000, 0, &sink), "Padding/Alignment value should be a power of 2.");
}

// Any byte string fails cleanly or decodes, under the sanitizers.
TEST(Reader, ArbitraryBytesFailCleanlyOrDecode) {
  std::mt19937 rng(5);
  Wire seed = tree_header(4);
  // A valid record with a struct array and a padded in-place array, 24 bytes in all, so that small
  // changes reach the deeper paths instead of mostly failing at the header.
  seed.u8(1).i32(1).u8(2).u8(0).u8(250).i16(3).u8(7).align(16).i16(1).i16(2).i16(3).zeros(2);
  for (int iter = 0; iter < 3000; ++iter) {
    Wire w = seed;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) w.bytes[rng() % w.size()] = static_cast<uint8_t>(rng());
    // The new length is 0 to 23, so this cuts off at least one byte and may leave an empty source.
    if (rng() % 3 == 0) w.bytes.resize(rng() % w.size());
    Read<Tree> r(w);
    EXPECT_TRUE(r.ok == 0 || r.ok == 1);
    // Whatever the outcome, the position must not have passed the end of the source.
    EXPECT_LE(r.src.pos, w.size() + 0u);
  }
}

}  // namespace
}  // namespace voxlet
