// The configuration schemas against their field tables: defaults and required
// fields, the exact encoding of a populated record of every compound type (ids,
// widths, alignments, paddings, selectors, optional records), the dependency
// and selector refusals, and the write/read round trip of the model files.
//
// Expected records and wire bytes are written out by hand from the field
// tables, independently of the schema units, so that a wrong id, width,
// default, alignment or padding there shows up here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/base/arena.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/endpointer_configs.h"
#include "voxlet/structs/frontend_configs.h"
#include "voxlet/structs/hotword_configs.h"
#include "voxlet/structs/nn_configs.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/schema_registry.h"
#include "voxlet/structs/testing/wire.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace {

using testing::AlignedBytes;
using testing::Wire;

// Gives the bytes as spaced hex text, so that a failed comparison prints two readable dumps in
// which the differing byte can be found by eye.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Two digits, the space and the terminator fill the four bytes exactly; a wider format needs a
  // larger buffer.
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%02x ", v);
    s += b;
  }
  return s;
}

// The writer's bytes for a record, written from position 0.
std::vector<uint8_t> written(const StructSchema& schema, const void* record) {
  // 16384 bytes is the upper limit for a record encoded through this helper. The vector is cut
  // back to sink.pos afterwards, so the caller sees just what was written.
  std::vector<uint8_t> out(1 << 14);
  ByteSink sink = byte_sink(out.data(), static_cast<uint32_t>(out.size()));
  // The check is non-fatal because ASSERT macros can't be used in a function that returns a value;
  // after a failed write the caller still gets the bytes up to sink.pos.
  EXPECT_EQ(write_struct(schema, record, &sink), 1) << schema.name;
  out.resize(sink.pos);
  return out;
}

// A heap arena for the records a read takes, released with the fixture.
class ConfigSchemas : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so no test works on an arena that
  // was not set up.
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }

  // Reads `bytes` from a 16-byte aligned copy that lives as long as the
  // fixture; null on failure.
  const void* read(const StructSchema& schema, const std::vector<uint8_t>& bytes, int* ok,
                   uint32_t* consumed = nullptr) {
    // The copy has to outlive this call, since in-place arrays of the returned record point into
    // it and not into the arena. Holding it through a unique_ptr keeps the AlignedBytes object
    // where it is when the vector grows on a later read.
    buffers_.emplace_back(new AlignedBytes(bytes));
    ByteSource source = buffers_.back()->source();
    const void* r = read_struct(schema, &source, nullptr, ok, &arena_);
    // Stored whether or not the read succeeded; after a success it equals the input size if
    // nothing was left over.
    if (consumed != nullptr) *consumed = source.pos;
    return r;
  }

  Arena arena_{};
  std::vector<std::unique_ptr<AlignedBytes>> buffers_;
};

// Looks a schema up by its registered name. An unknown name is reported as a test failure, and the
// caller still gets a valid reference, to a static schema without fields, so that the test can run
// on instead of dereferencing null.
const StructSchema& schema(const char* name) {
  const StructSchema* s = find_schema(name);
  EXPECT_NE(s, nullptr) << name;
  static const StructSchema kNone{"none", 0, kNoHeader, nullptr, 0};
  return s != nullptr ? *s : kNone;
}

// --- hand-written encodings of populated records, every field in table order ---

const FilterbankConfig kFilterbank{11, 40, 7500.0f, 125.0f, 32, 0};
// The pattern shared by the put functions: one byte with the number of fields, then for each field
// its id byte and its value. A nested record repeats the pattern from its own count byte on. The
// Wire calls chain, so a line reads in byte order.
void put_filterbank(Wire& w) {
  w.u8(6);
  w.u8(1).i32(11).u8(2).i32(40).u8(3).f32(7500.0f).u8(4).f32(125.0f);
  w.u8(5).i32(32).u8(6).i32(0);
}

// The fractions used in the populated records are sums of powers of two, such as 0.5, 0.25 and
// 0.125, so they are exact as floats. Neighbouring fields of one width mostly get different
// values, so that two swapped ids change the bytes.
const SpectralSubtractionConfig kSpectral{0.5f, 0.25f, 1, 2, 0.125f};
void put_spectral(Wire& w) {
  w.u8(5).u8(1).f32(0.5f).u8(2).f32(0.25f).u8(3).i32(1).u8(4).i32(2).u8(5).f32(0.125f);
}

const AutoGainControlConfig kAgc{1, 20.0f, 5.0f, 12, 50.0f, 20};
void put_agc(Wire& w) {
  w.u8(6).u8(1).i32(1).u8(2).f32(20.0f).u8(3).f32(5.0f).u8(4).i32(12);
  w.u8(5).f32(50.0f).u8(6).i32(20);
}

const PcanAutoGainControlConfig kPcan{2, 0.75f, 0.5f, 19};
// Field 4 is two bytes wide while the integer in field 1 takes four. Writing 19 as an i32 would
// add two bytes and shift whatever follows the record.
void put_pcan(Wire& w) { w.u8(4).u8(1).i32(2).u8(2).f32(0.75f).u8(3).f32(0.5f).u8(4).i16(19); }

const FrontendConfig kFrontend{10, 25, 0.5f, 2, 1, 1, kFilterbank, kSpectral, kAgc, 1, kPcan, 0};
void put_frontend(Wire& w) {
  w.u8(12).u8(1).i32(10).u8(2).i32(25).u8(3).f32(0.5f).u8(4).i32(2).u8(5).i32(1);
  w.u8(6).i32(1);
  // A nested record is stored inline: its id, then directly its own count and fields, with no
  // length in front. A reader finds the end of field 7 only by reading the filterbank through.
  w.u8(7);
  put_filterbank(w);
  w.u8(8);
  put_spectral(w);
  w.u8(9);
  put_agc(w);
  w.u8(10).i32(1);
  w.u8(11);
  put_pcan(w);
  w.u8(12).i32(0);
}

const FrontendToNNInputConfig kFineInput{{3, -1, 2, 1, 2}, 2};
const FrontendToNNInputConfig kCoarseInput{{0, 0, 0, 0, 1}, 1};
// Takes the record as a parameter because the micro hotword record embeds two of these with
// different contents. The two context fields are i16 and the three step fields i32; the right
// context of -1 also covers the sign.
void put_nn_input(Wire& w, const FrontendToNNInputConfig& c) {
  w.u8(2).u8(1);
  w.u8(5).u8(1).i16(c.stacker.stacked_frame_left_context);
  w.u8(2).i16(c.stacker.stacked_frame_right_context);
  w.u8(3).i32(c.stacker.stacked_frame_step).u8(4).i32(c.stacker.rewind_steps);
  w.u8(5).i32(c.stacker.process_steps);
  w.u8(2).u8(c.num_nn_input_channels);
}

// One layer: 5 int8 weights (16-aligned, padded by 3 to 8 elements) and 2 int32
// biases (16-aligned, padded by 6 elements = 24 bytes).
alignas(16) const int8_t kWeights[5] = {1, -2, 3, -4, 5};
// -100000 does not fit in 16 bits, so a bias read or written at half its width can't come back
// unchanged.
alignas(16) const int32_t kBiases[2] = {-100000, 7};
alignas(16) const uint8_t kExternalModel[3] = {0xAB, 0xCD, 0xEF};
const LayerConfig kLayer{5, kWeights, 2, kBiases, 7, 5, 2, 5, 1, 4, 2, 3, 4, 5, 6, 2,
                         TwoDPatchConfig{2, 3, 1, 3, -5, 7, 1}, 1, 1};
void put_layer(Wire& w) {
  // 19 counts ids 1 to 17 plus 253 and 254, which carry the two array lengths.
  w.u8(19);
  // The element count (254) and element width (7) go in front of the weights (1), because the
  // reader refuses an array whose dependencies it has not read yet. The biases follow the same
  // rule with 253 and 8 before 2.
  w.u8(254).i32(5).u8(7).u8(1);
  // Negative weights appear in two's complement: -2 is 0xFE and -4 is 0xFC. In put_net at lead 0
  // the id 1 is byte 17, so the weights skip 14 bytes and start at 32; at lead 14 the id is byte
  // 31 and there is no gap.
  w.u8(1).align(16).u8(1).u8(0xFE).u8(3).u8(0xFC).u8(5).zeros(3);
  w.u8(253).i32(2).u8(8).u8(4);
  w.u8(2).align(16).i32(-100000).i32(7).zeros(24);
  w.u8(3).i32(7).u8(4).i32(5).u8(5).i32(2).u8(6).i32(5);
  w.u8(9).u8(2).u8(10).u8(3).u8(11).i16(4).u8(12).i16(5).u8(13).i16(6).u8(14).u8(2);
  w.u8(15).u8(7).u8(1).u8(2).u8(2).u8(3).u8(3).u8(1).u8(4).u8(3).u8(5).i16(-5).u8(6).i16(7);
  w.u8(7).u8(1);
  w.u8(16).i16(1).u8(17).i32(1);
}

// The copy is shallow: the layer here still points at kWeights and kBiases. kLayer has to be
// defined above this line, as objects in one source file are initialized in the order of their
// definitions.
LayerConfig kLayers[1] = {kLayer};
// The flags value 0x01020304 has four different bytes, so a wrong byte order would show in the
// encoding.
const NeuralNetConfig kNet{1, kLayers, 1, 2, 0x01020304, 2, 3, kExternalModel, 0.5f, 3};
void put_net(Wire& w) {
  // The magic number 128 counts as a field although it has no id: 11 is the magic, ids 1 to 9 and
  // id 248.
  w.u8(11).i16(128);
  w.u8(1).i32(1).u8(2);
  put_layer(w);
  w.u8(3).u8(1).u8(4).u8(2).u8(5).i32(0x01020304).u8(6).u8(2);
  // The external model is aligned in front but, unlike the weights, not padded at the end: field 8
  // follows straight after 0xEF. Two bytes are skipped before 0xAB at any lead, since the distance
  // from the aligned weights is fixed.
  w.u8(248).i32(3).u8(7).align(16).u8(0xAB).u8(0xCD).u8(0xEF);
  w.u8(8).f32(0.5f).u8(9).i32(3);
}

alignas(16) const int16_t kTargetIds[2] = {1, 0};
// Three characters without a terminator; the length travels separately under id 251, so nothing
// may treat this as a C string.
const char kPhrase[3] = {'h', 'e', 'y'};
ThresholdTableEntryConfig kEntries[1] = {{0.875f, 0.75f, 0.625f, 0.5f, 0.375f}};
HotwordConfig kHotwords[1] = {{0.75f, 2, kTargetIds, 3, kPhrase, 0.5f, 0.625f, 1, 0.375f, 5, 50,
                               8, 1, kEntries, 0.25f}};
TargetConfig kTargets[2] = {{4, 0.25f}, {6, 0.125f}};
// Three factors make 6 bytes, and the encoding ends right after them: this array is aligned to 16
// at its start but gets no padding behind it.
alignas(16) const int16_t kSliderFactors[3] = {10, -20, 30};
const DeepHotwordConfig kDeepHotword{1, 2, kHotwords, kTargets, 100, 3, kSliderFactors};
// Target ids are 2-aligned, the phrase is not aligned, the slider factors are
// 16-aligned; the callers place them so that each alignment has a gap to skip.
void put_deep_hotword(Wire& w) {
  // Both array lengths come first, in fields 1 and 2, as the hotwords (3) and targets (4) further
  // down depend on them.
  w.u8(7).u8(1).i32(1).u8(2).i32(2);
  w.u8(3);
  w.u8(15).u8(1).f32(0.75f).u8(2).i16(2);
  // At lead 0 the id 3 is byte 21, so the target ids start at 22 with no gap. At lead 1 the next
  // free position is 23 and one byte is skipped to reach 24.
  w.u8(3).align(2).i16(1).i16(0);
  w.u8(251).i32(3).u8(4).u8('h').u8('e').u8('y');
  w.u8(5).f32(0.5f).u8(6).f32(0.625f).u8(7).i16(1).u8(8).f32(0.375f);
  w.u8(9).i32(5).u8(10).i32(50).u8(11).i32(8).u8(12).i16(1);
  // An array of records has no length of its own: the 1 written in field 12 says how many entries
  // follow id 13, and the 5 here is the field count of that single entry.
  w.u8(13).u8(5).u8(1).f32(0.875f).u8(2).f32(0.75f).u8(3).f32(0.625f).u8(4).f32(0.5f);
  w.u8(5).f32(0.375f);
  w.u8(14).f32(0.25f);
  // Two targets back to back under one id, each starting with its own field count of 2. The number
  // of targets comes from field 2 of the enclosing record.
  w.u8(4).u8(2).u8(1).i16(4).u8(2).f32(0.25f).u8(2).u8(1).i16(6).u8(2).f32(0.125f);
  w.u8(5).i32(100).u8(6).i16(3);
  // At lead 0 the id 7 is byte 130, so the factors skip 13 bytes and start at 144. An alignment of
  // 8 would put them at 136 and fail the comparison.
  w.u8(7).align(16).i16(10).i16(-20).i16(30);
}

// Without target ids nothing before the phrase is aligned, so its own (lack of)
// alignment shows at odd and even leads.
const HotwordConfig kHotwordWithoutTargets{0.5f, 0, nullptr, 3, kPhrase, -1.0f, -1.0f, -1, -1.0f,
                                           -1, -1, 0, 0, nullptr, -1.0f};
// With num_targets 0 the id 3 stands alone, with neither padding nor data, and id 13 does the same
// for the empty threshold table. The phrase then starts 16 bytes after the lead: at 16 for lead 0
// and 17 for lead 1, where an alignment of 2 would insert a byte.
void put_hotword_without_targets(Wire& w) {
  w.u8(15).u8(1).f32(0.5f).u8(2).i16(0).u8(3);
  w.u8(251).i32(3).u8(4).u8('h').u8('e').u8('y');
  w.u8(5).f32(-1.0f).u8(6).f32(-1.0f).u8(7).i16(-1).u8(8).f32(-1.0f);
  w.u8(9).i32(-1).u8(10).i32(-1).u8(11).i32(0).u8(12).i16(0).u8(13).u8(14).f32(-1.0f);
}

ConfidenceIntervalConfig kIntervals[1] = {{7, 0.5f, 0.75f}};
// The 64-bit value has eight different bytes, so truncation to 32 bits or swapped halves would
// show.
DeepVerifierConfig kVerifier{0x1122334455667788LL, 0.5f, 1, 3, 12, 0.625f, 0.875f, -3, 1,
                             kIntervals, 2};
void put_verifier(Wire& w) {
  w.u8(11).u8(1).i64(0x1122334455667788LL).u8(2).f32(0.5f).u8(3).u8(1).u8(4).i32(3);
  // Ids need not follow the order of the struct members: the initializer of kVerifier lists 12
  // before 0.625 and 0.875, yet 12 is written last of the three, as field 7. The -3 in field 8 is
  // a single signed byte, 0xFD.
  w.u8(5).f32(0.625f).u8(6).f32(0.875f).u8(7).i32(12).u8(8).u8(0xFD).u8(9).i32(1);
  w.u8(10).u8(3).u8(1).i32(7).u8(2).f32(0.5f).u8(3).f32(0.75f);
  w.u8(11).i32(2);
}

FrontendToNNInputConfig kFineInputRecord = kFineInput;
FrontendToNNInputConfig kCoarseInputRecord = kCoarseInput;
// Optional records are held by pointer, and null means absent. The members are again not in id
// order: the fine input is the first pointer here but field 10 on the wire, while the verifier
// after it is field 4.
const MicroHotwordConfig kMicroHotword{5,       kFrontend, kDeepHotword, &kFineInputRecord,
                                       &kVerifier, nullptr, nullptr, &kCoarseInputRecord,
                                       4,       6,         100,          1500};
// Optional records: present ones are their encodings, absent ones the byte 255.
void put_micro_hotword(Wire& w) {
  w.u8(12).u8(1).i32(5);
  w.u8(2);
  put_frontend(w);
  w.u8(3);
  put_deep_hotword(w);
  w.u8(4);
  put_verifier(w);
  w.u8(5).u8(255);
  w.u8(6).i32(4).u8(7).i32(6).u8(8).i32(100).u8(9).i32(1500);
  w.u8(10);
  // Fields 10 and 12 hold the same type with different contents, so exchanging the two pointers in
  // the schema would change the bytes.
  put_nn_input(w, kFineInput);
  w.u8(11).u8(255);
  w.u8(12);
  put_nn_input(w, kCoarseInput);
}

const EndpointerMachineConfig kMachine{21, 22, 23, 24, 25, 26, 27, 28};
const DnnEndpointerConfig kDnnEndpointer{0.5f, 3, 1, kFrontend, kMachine, 3};
void put_dnn_endpointer(Wire& w) {
  w.u8(6).u8(1).f32(0.5f).u8(2).i32(3).u8(3).i32(1);
  w.u8(4);
  put_frontend(w);
  w.u8(5).u8(8);
  // Field n holds 20 + n, from 21 in field 1 to 28 in field 8, matching kMachine. Changing a value
  // there means giving up this loop.
  for (int id = 1; id <= 8; ++id) w.u8(id).i32(20 + id);
  w.u8(6).i32(3);
}

// Built in a function because a plain brace initializer sets just the first member of a union, and
// that is the EmptyStruct. The LPC member has to be assigned, together with the eraser_type that
// selects it.
EraserConfig lpc_eraser() {
  EraserConfig e{};
  e.support_ms = 64;
  e.frequency_smoothing_iterations = 2;
  e.eraser_type = kEraserTypeLpc;
  e.additional_config.lpc_eraser_config = LPCEraserConfig{{{4, 0.5f}, 5, 40, 7, 200}};
  e.eraser_data_type = kEraserDataFixed;
  return e;
}
const EchoCancellerConfig kEchoCanceller{{1000, 1100, 800, 850, 0.25f, 50, 1}, lpc_eraser(), 32,
                                         160};
void put_echo_canceller(Wire& w) {
  w.u8(4);
  w.u8(1).u8(7).u8(1).i32(1000).u8(2).i32(1100).u8(3).i32(800).u8(4).i32(850);
  w.u8(5).f32(0.25f).u8(6).i32(50).u8(7).i32(1);
  // The eraser record starts here with five fields. Its eraser_type, field 3, is a single byte and
  // has to come before field 4, since it decides how field 4 is read.
  w.u8(2).u8(5).u8(1).i32(64).u8(2).i32(2).u8(3).u8(1);
  // Nothing in field 4 itself says which record it holds; the type 1 written just before selects
  // LPCEraserConfig. That record wraps a single field with id 2, so another count and the subband
  // record follow.
  w.u8(4).u8(1).u8(2);                                       // LPCEraserConfig, field 2
  w.u8(5).u8(1).u8(2).u8(1).i32(4).u8(2).f32(0.5f);          // SubbandEraserConfig, 1
  w.u8(2).i16(5).u8(3).i32(40).u8(4).i32(7).u8(5).i16(200);  // 2..5
  w.u8(5).u8(1);
  w.u8(3).i32(32).u8(4).i32(160);
}

// The counterpart of lpc_eraser: type original selects the EmptyStruct. Despite its name that
// record has a field, and -9 makes sure that the value is really carried and not left at its
// default of 0.
EraserConfig original_eraser() {
  EraserConfig e{};
  e.support_ms = 100;
  e.frequency_smoothing_iterations = 0;
  e.eraser_type = kEraserTypeOriginal;
  e.additional_config.empty_struct.empty_field = -9;
  e.eraser_data_type = kEraserDataFloat;
  return e;
}
const EraserConfig kOriginalEraser = original_eraser();
void put_original_eraser(Wire& w) {
  w.u8(5).u8(1).i32(100).u8(2).i32(0).u8(3).u8(0);
  w.u8(4).u8(1).u8(1).i32(-9);  // EmptyStruct
  w.u8(5).u8(0);
}

// Ties a registered type name to a record and its hand-written encoding. The record pointer is
// untyped, so the compiler can't check it: type has to name the schema of the struct that record
// really points to, or the writer would read the memory with the wrong layout.
struct EncodingCase {
  const char* type;
  const void* record;
  void (*put)(Wire&);
  size_t lead;  // bytes in front of the struct, so that alignments are not trivially met
};

// Each case encodes the populated record after `lead` bytes of some enclosing
// data; the writer and the reader both work on positions from the buffer start.
// Types with aligned arrays are placed at every lead of 0..31, so that each
// alignment (up to 16) has a gap to skip at some lead and a too-large one
// would show.
std::vector<EncodingCase> encoding_cases() {
  // Six cases at lead 0 and three types at 32 leads each give 102 cases in all.
  std::vector<EncodingCase> cases = {
      {"FrontendConfig", &kFrontend, put_frontend, 0},
      {"DeepVerifierConfig", &kVerifier, put_verifier, 0},
      {"MicroHotwordConfig", &kMicroHotword, put_micro_hotword, 0},
      {"DnnEndpointerConfig", &kDnnEndpointer, put_dnn_endpointer, 0},
      {"EchoCancellerConfig", &kEchoCanceller, put_echo_canceller, 0},
      {"EraserConfig", &kOriginalEraser, put_original_eraser, 0},
  };
  for (size_t lead = 0; lead < 32; ++lead) {
    cases.push_back({"NeuralNetConfig", &kNet, put_net, lead});
    cases.push_back({"DeepHotwordConfig", &kDeepHotword, put_deep_hotword, lead});
    cases.push_back({"HotwordConfig", &kHotwordWithoutTargets, put_hotword_without_targets, lead});
  }
  return cases;
}

TEST_F(ConfigSchemas, PopulatedRecordsEncodeAsTheirFieldTablesSayAndReadBack) {
  for (const EncodingCase& c : encoding_cases()) {
    SCOPED_TRACE(std::string(c.type) + " after " + std::to_string(c.lead) + " bytes");
    const StructSchema& s = schema(c.type);
    Wire w;
    // The zeros stand for the enclosing data. They have to be in the buffer before the record is
    // put, because align counts from the start of the buffer and not from the start of the record.
    w.zeros(c.lead);
    c.put(w);
    // The writer, started at `lead`, produces exactly the hand-written bytes.
    std::vector<uint8_t> out(w.size() + 64, 0xAA);
    // The buffer has 64 spare bytes, so an encoding that is somewhat too long is reported as a
    // difference and not cut off at the expected size. The 0xAA fill makes bytes that the writer
    // skipped without setting them visible as aa.
    ByteSink sink = byte_sink(out.data(), static_cast<uint32_t>(out.size()));
    sink.pos = static_cast<uint32_t>(c.lead);
    // The writer starts at the lead and leaves the bytes in front of it alone, so they are cleared
    // to match the zeros of the expected buffer.
    memset(out.data(), 0, c.lead);
    ASSERT_EQ(write_struct(s, c.record, &sink), 1);
    out.resize(sink.pos);
    EXPECT_EQ(hex(out), hex(w.bytes));
    // The size depends on the start position because the alignment gaps do. kNet takes 173 bytes
    // at lead 0 but 159 at lead 14, where the 14 bytes in front of the weights are not needed.
    EXPECT_EQ(serialized_size(s, c.record, static_cast<uint32_t>(c.lead)), w.size() - c.lead);
    // The reader consumes all of it, and the record writes back the same bytes.
    AlignedBytes buffer(w.bytes);
    ByteSource source = buffer.source();
    source.pos = static_cast<uint32_t>(c.lead);
    int ok = 0;
    const void* r = read_struct(s, &source, nullptr, &ok, &arena_);
    ASSERT_EQ(ok, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(source.pos, w.size());
    std::vector<uint8_t> again(w.size() + 64);
    ByteSink sink2 = byte_sink(again.data(), static_cast<uint32_t>(again.size()));
    sink2.pos = static_cast<uint32_t>(c.lead);
    // Writing the read record again checks its fields without comparing structs member by member:
    // a value lost or put in the wrong place by the reader changes the bytes.
    ASSERT_EQ(write_struct(s, r, &sink2), 1);
    again.resize(sink2.pos);
    memset(again.data(), 0, c.lead);
    EXPECT_EQ(hex(again), hex(w.bytes));
  }
}

TEST_F(ConfigSchemas, InPlaceArraysPointIntoTheSourceAtTheirAlignment) {
  Wire w;
  w.zeros(3);
  put_net(w);
  AlignedBytes buffer(w.bytes);
  ByteSource source = buffer.source();
  // Starting at 3 puts the weights' id at byte 20, so the reader has to skip 11 bytes to reach 32.
  source.pos = 3;
  int ok = 0;
  NeuralNetConfig* net = read_struct<NeuralNetConfig>(&source, nullptr, &ok, &arena_);
  ASSERT_EQ(ok, 1);
  const uint8_t* begin = buffer.data();
  const uint8_t* end = begin + buffer.size();
  const LayerConfig& layer = net->layers[0];
  for (const void* p : {static_cast<const void*>(layer.weights),
                        static_cast<const void*>(layer.biases),
                        static_cast<const void*>(net->external_model)}) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // A pointer outside this range would mean that the array had been copied into the arena
    // instead of being used in place.
    ASSERT_TRUE(b >= begin && b < end);
    // The offset stands in for the address: the buffer itself is 16-byte aligned, so an offset
    // divisible by 16 gives an aligned pointer.
    EXPECT_EQ((b - begin) % 16, 0);
  }
  EXPECT_EQ(layer.weights[4], 5);
  EXPECT_EQ(layer.biases[0], -100000);
  EXPECT_EQ(layer.patch_info.patch_node_depth, -5);
  EXPECT_EQ(net->external_model[2], 0xEF);
}

// --- defaults and required fields ---------------------------------------------

// A minimal input: every required field and nothing else, one chunk per field
// so that each can be left out. Types without required fields read from an
// empty source.
struct FieldChunk {
  const char* name;
  std::function<void(Wire&)> put;
  const char* dependent;  // a later field that needs this one first, or null
};
// One type with the least input it accepts. Chunks are written in list order, so a length has to
// stand before the array named as its dependent.
struct MinimalCase {
  const char* type;
  const void* expected;  // the record the minimal input reads as
  bool has_magic;        // NeuralNetConfig's magic 128 leads the fields
  std::vector<FieldChunk> fields;
};

// Writes the minimal input, leaving out the fields named in `skip`.
void put_minimal(Wire& w, const MinimalCase& c, const std::set<std::string>& skip = {}) {
  // A type without required fields gets no bytes at all, not even a count of 0, so its defaults
  // are tested on an exhausted source.
  if (c.fields.empty() && !c.has_magic) return;
  // The count covers just what is written, plus one for the magic number. Leaving channels out of
  // the filterbank input gives a count of 3 and three fields, so the input stays well formed and
  // the read fails for the missing field alone.
  size_t n = c.has_magic ? 1 : 0;
  for (const FieldChunk& f : c.fields) n += skip.count(f.name) == 0 ? 1 : 0;
  w.u8(static_cast<uint32_t>(n));
  if (c.has_magic) w.i16(128);
  for (const FieldChunk& f : c.fields) {
    if (skip.count(f.name) == 0) f.put(w);
  }
}

// The default values are repeated here as literals and not taken from the schemas; a default
// changed in a schema has to be changed here as well.
const SpectralSubtractionConfig kSpectralDefaults{0.04f, 0.05f, 0, 0, 0.0f};
const AutoGainControlConfig kAgcDefaults{0, 30.0f, 10.0f, 10, 100.0f, 10};
const PcanAutoGainControlConfig kPcanDefaults{0, 0.95f, 0.001f, 21};
const TwoDPatchConfig kPatchDefaults{0, 0, 0, 0, 0, 0, 0};
const ConfidenceIntervalConfig kIntervalDefaults{0, 0.0f, 0.0f};
const EndpointerMachineConfig kMachineDefaults{20, 15, 40, 15, 9, 8, 10, 12};
const AlignerConfig kAlignerDefaults{1200, 1200, 900, 900, 0.14f, 100, 0};
const EmptyStruct kEmptyDefaults{0};
const CrossCorrelationConfig kCorrelationDefaults{2, 0.99f};
const SubbandEraserConfig kSubbandDefaults{kCorrelationDefaults, 3, 30, 0, 0};
const LPCEraserConfig kLpcDefaults{kSubbandDefaults};
// Type 0 goes with the EmptyStruct, which is also the member that this brace initializer sets, so
// no helper function is needed as for the LPC record.
const EraserConfig kEraserDefaults{128, 3, 0, {EmptyStruct{0}}, 0};
const EchoCancellerConfig kEchoDefaults{kAlignerDefaults, kEraserDefaults, 64, -1};

// The wire input carries fields 2 to 5; the leading 12 and the final 1 are the defaults expected
// for fields 1 and 6.
const FilterbankConfig kFilterbankMinimal{12, 40, 7500.0f, 125.0f, 32, 1};
MinimalCase filterbank_minimal() {
  return {"FilterbankConfig",
          &kFilterbankMinimal,
          false,
          {{"channels", [](Wire& w) { w.u8(2).i32(40); }, nullptr},
           {"upper_band_limit", [](Wire& w) { w.u8(3).f32(7500.0f); }, nullptr},
           {"lower_band_limit", [](Wire& w) { w.u8(4).f32(125.0f); }, nullptr},
           {"output_scale", [](Wire& w) { w.u8(5).i32(32); }, nullptr}}};
}

// Expected from the wire are the first five values and the filterbank. The 3, the 0, the final 1
// and the three nested default records belong to fields that the minimal input leaves out.
const FrontendConfig kFrontendMinimal{10, 25, 0.5f, 2, 1, 3, kFilterbankMinimal,
                                      kSpectralDefaults, kAgcDefaults, 0, kPcanDefaults, 1};
MinimalCase frontend_minimal() {
  return {"FrontendConfig",
          &kFrontendMinimal,
          false,
          {{"frame_step_ms", [](Wire& w) { w.u8(1).i32(10); }, nullptr},
           {"frame_size_ms", [](Wire& w) { w.u8(2).i32(25); }, nullptr},
           {"window_preemp", [](Wire& w) { w.u8(3).f32(0.5f); }, nullptr},
           {"stacker_left_context", [](Wire& w) { w.u8(4).i32(2); }, nullptr},
           {"stacker_right_context", [](Wire& w) { w.u8(5).i32(1); }, nullptr},
           {"filterbank_config",
            [](Wire& w) {
              // The nested input is written by the same function as the top-level one, including
              // its own count, so a change to the filterbank's required fields reaches every type
              // that embeds it.
              w.u8(7);
              put_minimal(w, filterbank_minimal());
            },
            nullptr}}};
}

const FrontendToNNInputConfig kInputMinimal{{-2, 3, 0, 0, 1}, 1};
MinimalCase stacker_minimal() {
  return {"FrontendToNNInputStackerConfig",
          &kInputMinimal.stacker,
          false,
          {{"stacked_frame_left_context", [](Wire& w) { w.u8(1).i16(-2); }, nullptr},
           {"stacked_frame_right_context", [](Wire& w) { w.u8(2).i16(3); }, nullptr}}};
}

// The lengths of zero and the element widths 1 and 4 are required input and not defaults, while
// the fields after them up to weights_stride are 1, 2, 3 and 4 to tell them apart.
const LayerConfig kLayerMinimal{0, nullptr, 0, nullptr, 1, 2, 3, 4, 1, 4, 0, 0, 0, 0, 0, 0,
                                TwoDPatchConfig{}, 0, 0};
// Zero weights and biases: the arrays are their ids alone.
MinimalCase layer_minimal() {
  // The weights depend on two fields, weights_size and bytes_per_weight, so both name weights as
  // their dependent and each is left out in turn. The biases work the same way.
  return {"LayerConfig",
          &kLayerMinimal,
          false,
          {{"weights_size", [](Wire& w) { w.u8(254).i32(0); }, "weights"},
           {"bytes_per_weight", [](Wire& w) { w.u8(7).u8(1); }, "weights"},
           {"weights", [](Wire& w) { w.u8(1); }, nullptr},
           {"biases_size", [](Wire& w) { w.u8(253).i32(0); }, "biases"},
           {"bytes_per_bias", [](Wire& w) { w.u8(8).u8(4); }, "biases"},
           {"biases", [](Wire& w) { w.u8(2); }, nullptr},
           {"output_scale", [](Wire& w) { w.u8(3).i32(1); }, nullptr},
           {"input_dimension", [](Wire& w) { w.u8(4).i32(2); }, nullptr},
           {"output_dimension", [](Wire& w) { w.u8(5).i32(3); }, nullptr},
           {"weights_stride", [](Wire& w) { w.u8(6).i32(4); }, nullptr}}};
}

LayerConfig kLayersMinimal[1] = {kLayerMinimal};
const NeuralNetConfig kNetMinimal{1, kLayersMinimal, 0, 0, 0, 0, 0, nullptr, 1.0f, 0};

// Borrows kTargetIds, which has two elements, but with num_targets 1 just the first, 1, is
// written. The -1 values are the defaults of the optional fields.
HotwordConfig kHotwordsMinimal[1] = {{0.5f, 1, kTargetIds, 0, nullptr, -1.0f, -1.0f, -1, -1.0f,
                                      -1, -1, 0, 0, nullptr, -1.0f}};
MinimalCase hotword_minimal() {
  return {"HotwordConfig",
          &kHotwordsMinimal[0],
          false,
          {{"threshold", [](Wire& w) { w.u8(1).f32(0.5f); }, nullptr},
           {"num_targets", [](Wire& w) { w.u8(2).i16(1); }, "target_ids"},
           {"target_ids", [](Wire& w) { w.u8(3).align(2).i16(1); }, nullptr}}};
}

TargetConfig kTargetsMinimal[1] = {{2, 0.125f}};
MinimalCase target_minimal() {
  return {"TargetConfig",
          &kTargetsMinimal[0],
          false,
          {{"smoothing_window_size", [](Wire& w) { w.u8(1).i16(2); }, nullptr},
           {"threshold", [](Wire& w) { w.u8(2).f32(0.125f); }, nullptr}}};
}

const DeepHotwordConfig kDeepHotwordMinimal{1, 1, kHotwordsMinimal, kTargetsMinimal, 9, 0,
                                            nullptr};
// num_hotwords and num_targets are both 1, so one nested minimal record follows each array id.
// Raising a count means writing as many records there.
MinimalCase deep_hotword_minimal() {
  return {"DeepHotwordConfig",
          &kDeepHotwordMinimal,
          false,
          {{"num_hotwords", [](Wire& w) { w.u8(1).i32(1); }, "hotwords"},
           {"num_targets", [](Wire& w) { w.u8(2).i32(1); }, "targets"},
           {"hotwords",
            [](Wire& w) {
              w.u8(3);
              put_minimal(w, hotword_minimal());
            },
            nullptr},
           {"targets",
            [](Wire& w) {
              w.u8(4);
              put_minimal(w, target_minimal());
            },
            nullptr},
           {"sliding_window_size", [](Wire& w) { w.u8(5).i32(9); }, nullptr}}};
}

// Every optional record is null here, so an omitted one has to read as absent and not as a record
// full of defaults. The 2000 at the end is the default of the last field.
const MicroHotwordConfig kMicroMinimal{0, kFrontendMinimal, kDeepHotwordMinimal, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 2000};
const DeepVerifierConfig kVerifierMinimal{0, 0.5f, 0, -1, -1, 1.0f, 1.0f, 0, 0, nullptr, -1};
const ThresholdTableEntryConfig kEntryMinimal{0.5f, -1.0f, -1.0f, -1.0f, -1.0f};
// The machine defaults come from a nested record that is present with a count of 0. The field
// itself is required, yet none of its own fields are.
const DnnEndpointerConfig kDnnMinimal{0.25f, 2, 0, kFrontendMinimal, kMachineDefaults, 0};

// The list must have one entry for each schema of the five configuration areas:
// EmptySourceNamesTheFirstRequiredField fails for a registered type that is missing here. A type
// with no chunks is one whose fields are all optional.
std::vector<MinimalCase> minimal_cases() {
  return {
      // All fields optional: an exhausted source gives every default.
      {"SpectralSubtractionConfig", &kSpectralDefaults, false, {}},
      {"AutoGainControlConfig", &kAgcDefaults, false, {}},
      {"PcanAutoGainControlConfig", &kPcanDefaults, false, {}},
      {"TwoDPatchConfig", &kPatchDefaults, false, {}},
      {"ConfidenceIntervalConfig", &kIntervalDefaults, false, {}},
      {"EndpointerMachineConfig", &kMachineDefaults, false, {}},
      {"AlignerConfig", &kAlignerDefaults, false, {}},
      {"EmptyStruct", &kEmptyDefaults, false, {}},
      {"CrossCorrelationConfig", &kCorrelationDefaults, false, {}},
      {"SubbandEraserConfig", &kSubbandDefaults, false, {}},
      {"LPCEraserConfig", &kLpcDefaults, false, {}},
      {"EraserConfig", &kEraserDefaults, false, {}},
      {"EchoCancellerConfig", &kEchoDefaults, false, {}},
      // The required fields only: the others take their defaults.
      filterbank_minimal(),
      frontend_minimal(),
      stacker_minimal(),
      {"FrontendToNNInputConfig",
       &kInputMinimal,
       false,
       {{"stacker",
         [](Wire& w) {
           w.u8(1);
           put_minimal(w, stacker_minimal());
         },
         nullptr}}},
      layer_minimal(),
      {"NeuralNetConfig",
       &kNetMinimal,
       true,
       {{"num_layers", [](Wire& w) { w.u8(1).i32(1); }, "layers"},
        {"layers",
         [](Wire& w) {
           w.u8(2);
           put_minimal(w, layer_minimal());
         },
         nullptr},
        {"weight_type", [](Wire& w) { w.u8(3).u8(0); }, nullptr},
        {"bias_type", [](Wire& w) { w.u8(4).u8(0); }, nullptr},
        {"flags", [](Wire& w) { w.u8(5).i32(0); }, nullptr}}},
      {"ThresholdTableEntryConfig",
       &kEntryMinimal,
       false,
       {{"threshold", [](Wire& w) { w.u8(1).f32(0.5f); }, nullptr}}},
      hotword_minimal(),
      target_minimal(),
      deep_hotword_minimal(),
      {"DeepVerifierConfig",
       &kVerifierMinimal,
       false,
       {{"threshold", [](Wire& w) { w.u8(2).f32(0.5f); }, nullptr}}},
      {"MicroHotwordConfig",
       &kMicroMinimal,
       false,
       {{"frontend_config",
         [](Wire& w) {
           w.u8(2);
           put_minimal(w, frontend_minimal());
         },
         nullptr},
        {"hotword_config",
         [](Wire& w) {
           w.u8(3);
           put_minimal(w, deep_hotword_minimal());
         },
         nullptr}}},
      {"DnnEndpointerConfig",
       &kDnnMinimal,
       false,
       {{"threshold", [](Wire& w) { w.u8(1).f32(0.25f); }, nullptr},
        {"frontend_config",
         [](Wire& w) {
           w.u8(4);
           put_minimal(w, frontend_minimal());
         },
         nullptr},
        {"ep_machine_config", [](Wire& w) { w.u8(5).u8(0); }, nullptr}}},
  };
}

TEST_F(ConfigSchemas, MinimalInputsReadAsTheDefaults) {
  for (const MinimalCase& c : minimal_cases()) {
    SCOPED_TRACE(c.type);
    const StructSchema& s = schema(c.type);
    Wire w;
    put_minimal(w, c);
    int ok = 0;
    uint32_t consumed = 0;
    const void* r = read(s, w.bytes, &ok, &consumed);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(consumed, w.size());
    // Equal records write equal bytes (in-place arrays compared by contents).
    EXPECT_EQ(hex(written(s, r)), hex(written(s, c.expected)));
  }
}

// Leaving out any one required field fails the read naming it. A length or
// count is named as the dependency of the array that follows it, and, left
// out together with that array, as a missing required field itself.
TEST_F(ConfigSchemas, EveryRequiredFieldIsRequired) {
  for (const MinimalCase& c : minimal_cases()) {
    for (const FieldChunk& f : c.fields) {
      // Each variant is the set of fields to leave out and the exact log text expected. Without
      // num_layers alone, the reader meets layers and reports the dependency; without both, it
      // reaches the end and reports num_layers as not set in NeuralNetConfig.
      std::vector<std::pair<std::set<std::string>, std::string>> variants;
      if (f.dependent != nullptr) {
        variants.push_back({{f.name}, std::string(f.name) +
                                          " has not been set yet, and it is a dependency for " +
                                          f.dependent + ".\n"});
        variants.push_back({{f.name, f.dependent},
                            std::string(f.name) + " has not been set in " + c.type + ".\n"});
      } else {
        variants.push_back({{f.name}, std::string(f.name) + " has not been set in " + c.type + ".\n"});
      }
      for (const auto& v : variants) {
        SCOPED_TRACE(std::string(c.type) + " without " + f.name + " (" +
                     std::to_string(v.first.size()) + " left out)");
        Wire w;
        put_minimal(w, c, v.first);
        // The capture begins after the input is built and ends with the loop pass, so its text is
        // that of this one read.
        android_log::ScopedCapture capture;
        // Starts at 1 so that the 0 checked below must have been set by the read.
        int ok = 1;
        EXPECT_EQ(read(schema(c.type), w.bytes, &ok), nullptr);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(capture.text(), v.second);
      }
    }
  }
}

TEST_F(ConfigSchemas, EmptySourceNamesTheFirstRequiredField) {
  std::set<std::string> covered;
  for (const MinimalCase& c : minimal_cases()) {
    // Recorded before the skip below, so that types without required fields count as covered too.
    covered.insert(c.type);
    if (c.fields.empty() && !c.has_magic) continue;
    SCOPED_TRACE(c.type);
    android_log::ScopedCapture capture;
    int ok = 1;
    EXPECT_EQ(read(schema(c.type), {}, &ok), nullptr);
    EXPECT_EQ(ok, 0);
    // With a magic number the read already fails on its two bytes at position 0 of an empty
    // buffer. Without one, the first chunk of the minimal case is named, so the chunks have to be
    // listed in the order in which the schema looks for them.
    std::string expected =
        c.has_magic ? std::string("read failed &magic_number buffer.size 0 length 2 pos 0\n"
                                  "Failed to read ") +
                          c.type + "'s magic number.\n"
                    : std::string(c.fields[0].name) + " has not been set in " + c.type + ".\n";
    EXPECT_EQ(capture.text(), expected);
    if (c.has_magic) {
      // The header alone: the fields are looked for from the first.
      Wire header;
      // The count of 1 is used up by the magic number, so the read gets past the header and then
      // misses num_layers.
      header.u8(1).i16(128);
      android_log::ScopedCapture capture2;
      EXPECT_EQ(read(schema(c.type), header.bytes, &ok), nullptr);
      EXPECT_EQ(capture2.text(), std::string(c.fields[0].name) + " has not been set in " +
                                     c.type + ".\n");
    }
  }
  // Every configuration type has its minimal case.
  for (SchemaList (*area)() : {frontend_config_schemas, nn_config_schemas,
                               hotword_config_schemas, endpointer_config_schemas,
                               echo_canceller_config_schemas}) {
    // Walks the registered schemas and not the cases, so a new type without a minimal case is
    // reported by its name.
    SchemaList list = area();
    for (size_t i = 0; i < list.count; ++i) {
      EXPECT_EQ(covered.count(list.items[i]->name), 1u) << list.items[i]->name;
    }
  }
}

// LayerConfig looks for its required fields in its own order, not by id.
TEST_F(ConfigSchemas, LayerConfigNamesMissingFieldsInItsFieldOrder) {
  struct Step {
    const char* name;
    void (*put)(Wire&);
  };
  // One weight takes its byte, 9, and seven zeros to fill 8 elements, while zero biases leave the
  // id alone. The list is in the order in which missing fields are reported, so moving a step
  // changes what the test expects.
  const Step steps[] = {
      {"weights_size", [](Wire& w) { w.u8(254).i32(1); }},
      {"bytes_per_weight", [](Wire& w) { w.u8(7).u8(1); }},
      {"weights", [](Wire& w) { w.u8(1).align(16).u8(9).zeros(7); }},
      {"biases_size", [](Wire& w) { w.u8(253).i32(0); }},
      {"bytes_per_bias", [](Wire& w) { w.u8(8).u8(4); }},
      {"biases", [](Wire& w) { w.u8(2); }},
      {"output_scale", [](Wire& w) { w.u8(3).i32(1); }},
      {"input_dimension", [](Wire& w) { w.u8(4).i32(1); }},
      {"output_dimension", [](Wire& w) { w.u8(5).i32(1); }},
      {"weights_stride", [](Wire& w) { w.u8(6).i32(1); }},
  };
  const size_t n = sizeof steps / sizeof steps[0];
  // Each pass writes the first present steps, so the next one is the first field missing. With 0
  // present the expected name is weights_size, id 254; a search by id would report weights, id 1.
  // With 3 present it is biases_size.
  for (size_t present = 0; present <= n; ++present) {
    SCOPED_TRACE(present);
    Wire w;
    w.u8(static_cast<uint32_t>(present));
    for (size_t i = 0; i < present; ++i) steps[i].put(w);
    android_log::ScopedCapture capture;
    int ok = 0;
    const void* r = read(kLayerConfigSchema, w.bytes, &ok);
    // With all ten fields there the read has to succeed without logging anything.
    if (present == n) {
      EXPECT_EQ(ok, 1);
      EXPECT_NE(r, nullptr);
      EXPECT_EQ(capture.text(), "");
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(capture.text(),
                std::string(steps[present].name) + " has not been set in LayerConfig.\n");
    }
  }
}

// --- refusals that the tables' dependencies, selectors and headers imply -------

TEST_F(ConfigSchemas, DependenciesSelectorsAndMagicAreEnforced) {
  struct Case {
    const char* type;
    void (*put)(Wire&);
    const char* log;
  };
  // The array cases stop right after the array's id, as the refusal has to come before any element
  // is read. The message for an invalid eraser_type has no line break at its end, so in the
  // EchoCancellerConfig case the outer record's message follows it directly.
  const Case cases[] = {
      {"NeuralNetConfig", [](Wire& w) { w.u8(1).i16(129); },
       "Invalid magic number for NeuralNetConfig.\n"},
      {"EraserConfig", [](Wire& w) { w.u8(2).u8(4).u8(1).u8(1).i32(0).u8(3).u8(0); },
       "eraser_type has not been set yet, and it is a dependency for additional_config.\n"},
      {"EraserConfig", [](Wire& w) { w.u8(2).u8(3).u8(2).u8(4).u8(0); },
       "EraserConfig.eraser_type is not a valid type for EraserConfig.additional_config"},
      // Without field 4, an unknown type fails when the record is defaulted.
      {"EraserConfig", [](Wire& w) { w.u8(1).u8(3).u8(2); },
       "EraserConfig.eraser_type is not a valid type for EraserConfig.additional_config"},
      {"EchoCancellerConfig", [](Wire& w) { w.u8(1).u8(2).u8(1).u8(3).u8(7); },
       "EraserConfig.eraser_type is not a valid type for EraserConfig.additional_config"
       "Failed to read EchoCancellerConfig.eraser_config\n"},
      {"HotwordConfig", [](Wire& w) { w.u8(2).u8(1).f32(0.5f).u8(3); },
       "num_targets has not been set yet, and it is a dependency for target_ids.\n"},
      {"HotwordConfig", [](Wire& w) { w.u8(4).u8(1).f32(0.5f).u8(2).i16(0).u8(3).u8(4); },
       "phrase_size has not been set yet, and it is a dependency for phrase.\n"},
      {"LayerConfig", [](Wire& w) { w.u8(2).u8(254).i32(1).u8(1); },
       "bytes_per_weight has not been set yet, and it is a dependency for weights.\n"},
      {"LayerConfig", [](Wire& w) { w.u8(2).u8(8).u8(4).u8(2); },
       "biases_size has not been set yet, and it is a dependency for biases.\n"},
      {"NeuralNetConfig", [](Wire& w) { w.u8(2).i16(128).u8(2); },
       "num_layers has not been set yet, and it is a dependency for layers.\n"},
      {"NeuralNetConfig", [](Wire& w) { w.u8(2).i16(128).u8(7); },
       "external_model_size has not been set yet, and it is a dependency for external_model.\n"},
      {"DeepHotwordConfig", [](Wire& w) { w.u8(1).u8(4); },
       "num_targets has not been set yet, and it is a dependency for targets.\n"},
      {"DeepHotwordConfig", [](Wire& w) { w.u8(1).u8(7); },
       "num_slider_threshold_adjustment_factors has not been set yet, and it is a dependency "
       "for slider_threshold_adjustment_factors.\n"},
      {"DeepVerifierConfig", [](Wire& w) { w.u8(1).u8(10); },
       "num_intervals has not been set yet, and it is a dependency for intervals.\n"},
      {"HotwordConfig", [](Wire& w) { w.u8(1).u8(13); },
       "threshold_table_size has not been set yet, and it is a dependency for "
       "threshold_table_config.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Wire w;
    c.put(w);
    android_log::ScopedCapture capture;
    int ok = 1;
    EXPECT_EQ(read(schema(c.type), w.bytes, &ok), nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(capture.text(), c.log);
  }
}

// The selected record: an original eraser holds an EmptyStruct, an LPC eraser
// without field 4 gets the LPC record's own defaults in a zeroed union.
TEST_F(ConfigSchemas, EraserTypeSelectsTheAdditionalRecord) {
  Wire w;
  // One field, id 3 with type 1: the LPC eraser is selected and field 4 is left out.
  w.u8(1).u8(3).u8(1);
  int ok = 0;
  const EraserConfig* e = static_cast<const EraserConfig*>(read(kEraserConfigSchema, w.bytes, &ok));
  ASSERT_EQ(ok, 1);
  const SubbandEraserConfig& sub = e->additional_config.lpc_eraser_config.subband_eraser_config;
  EXPECT_EQ(sub.cross_correlation_config.max_lag, 2);
  // An exact comparison is fine here, as the default is the same float literal and no arithmetic
  // is done on it.
  EXPECT_EQ(sub.cross_correlation_config.forgetting_factor, 0.99f);
  EXPECT_EQ(sub.predictor_order, 3);
  EXPECT_EQ(sub.update_rate, 30);
  EXPECT_EQ(sub.prediction_coefficient_history_ms, 0);

  Wire original;
  // Type 0 comes first and selects the EmptyStruct, whose single field then carries -9.
  original.u8(2).u8(3).u8(0).u8(4).u8(1).u8(1).i32(-9);
  e = static_cast<const EraserConfig*>(read(kEraserConfigSchema, original.bytes, &ok));
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(e->additional_config.empty_struct.empty_field, -9);
  // The rest of the union stays zero.
  const uint8_t* u = reinterpret_cast<const uint8_t*>(&e->additional_config);
  // Starts behind the EmptyStruct, which holds -9, and runs to the end of the union. Code that
  // looked at the larger LPC member would otherwise find whatever the arena memory held before.
  for (size_t i = sizeof(EmptyStruct); i < sizeof(EraserAdditionalConfig); ++i) {
    EXPECT_EQ(u[i], 0) << i;
  }
}

// --- the model files, as whole byte strings --------------------------------------

// Model files are top-level records of the codec; they are round-tripped here by
// schema, with their configurations encoded as above.
TEST_F(ConfigSchemas, ModelFilesRoundTrip) {
  struct Case {
    const char* type;
    void (*put)(Wire&);
  };
  const Case cases[] = {
      {"EchoCancellerConfig", put_echo_canceller},
      {"MicroHotwordDataFile",
       [](Wire& w) {
         // The two 16-bit header words count as fields: 9 is the two words, ids 1 to 5, 254 and
         // 255.
         w.u8(9).i16(29555).i16(6);
         w.u8(1);
         put_micro_hotword(w);
         w.u8(2);
         put_net(w);
         w.u8(3).u8(255);
         w.u8(4);
         // The same network at another position of the file: its arrays are aligned from the start
         // of the file, so the gaps may differ from those of the first copy.
         put_net(w);
         w.u8(5).i32(1);
         // The length 23 includes the closing zero: 22 letters and one terminator. It comes before
         // the aligned string, under 254, as the other lengths do.
         w.u8(254).i16(23).u8(255).align(16).raw(std::vector<uint8_t>(22, 'A')).u8(0);
       }},
      {"DnnEndpointerDataFile",
       [](Wire& w) {
         w.u8(6).i16(9509).i16(0);
         w.u8(1);
         put_dnn_endpointer(w);
         w.u8(2);
         put_net(w);
         // This string has a length of 5 and no terminator, so the zero byte is part of the data
         // only where the length counts it.
         w.u8(254).i16(5).u8(255).align(16).u8('h').u8('e').u8('l').u8('l').u8('o');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Uses find_schema directly because schema() would report an unregistered type as a failure.
    // The skip below returns from the whole test, so the cases after an unregistered type don't
    // run either.
    const StructSchema* s = find_schema(c.type);
    // The model files' tables belong to the codec's own unit.
    if (s == nullptr) GTEST_SKIP() << c.type << " is not registered yet";
    Wire w;
    c.put(w);
    int ok = 0;
    uint32_t consumed = 0;
    const void* r = read(*s, w.bytes, &ok, &consumed);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(consumed, w.size());
    // The record is written from position 0, where it was also read, so the gaps fall in the same
    // places and the whole file can be compared byte for byte.
    EXPECT_EQ(hex(written(*s, r)), hex(w.bytes));
    EXPECT_EQ(serialized_size(*s, r, 0), w.size());
  }
}

}  // namespace
}  // namespace voxlet
