/*
 * Runs the endpointer end to end, on a stored model with recorded speech and on tiny networks
 * built in place whose outputs are known beforehand. The test class loads the model and also keeps
 * its decoded file record, so a test can swap the network or the machine settings and build new
 * data from the rest. A local wrapper owns one stream's state, feeds it audio in chunks and
 * collects one record per processing step, which the tests compare. Wrappers are locals of the
 * test bodies, so their states are gone before TearDown releases the data they point to.
 */
#include "voxlet/endpointer/dnn_endpointer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/base/arena.h"
#include "voxlet/nn/testing/network_builder.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"

namespace voxlet {
namespace {

std::string fixture(const std::string& name) {
  return std::string(VOXLET_SOURCE_DIR) + "/testdata/endpointer/" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers have
// to check the size.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
  // sign bit of an int. Going byte by byte also works at unaligned offsets and on either byte
  // order.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The samples of a 16-bit mono PCM WAV file.
std::vector<int16_t> read_wav(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  std::vector<int16_t> samples;
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return samples;
  }
  // Walks the chunks after the 12-byte RIFF header: a 4-byte id, a 4-byte size, then the body,
  // padded to an even length. A 16-byte chunk at 12 puts the next one at 12 + 8 + 16 = 36.
  for (size_t pos = 12; pos + 8 <= b.size();) {
    uint32_t size = le32(b.data() + pos + 4);
    if (memcmp(b.data() + pos, "data", 4) == 0) {
      // A data chunk that claims more than the file holds is cut at the end of the file, and the
      // loop below drops an odd last byte.
      size_t end = std::min(b.size(), pos + 8 + size);
      for (size_t i = pos + 8; i + 1 < end; i += 2) {
        // The bytes combine as an int in 0..65535 and the cast brings back the sign: FF FF is
        // 65535, stored as -1.
        samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
      }
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

// The fixture model's bytes in a 16-byte aligned copy.
struct ModelBytes {
  uint8_t* copy = nullptr;
  uint32_t size = 0;
  ModelBytes() {
    std::vector<uint8_t> b = read_file(fixture("endpointer_model.bin"));
    size = static_cast<uint32_t>(b.size());
    copy = model_copy_alloc(size);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!b.empty()) memcpy(copy, b.data(), b.size());
  }
  ~ModelBytes() { model_copy_free(copy); }
  // The destructor frees the buffer, so a copied object would free it a second time.
  ModelBytes(const ModelBytes&) = delete;
  ModelBytes& operator=(const ModelBytes&) = delete;
};

// One processing step as the caller sees it.
struct Step {
  int32_t event;
  int64_t timestamp_ms;
  int32_t posterior;  // -1 without network output
  bool operator==(const Step& o) const {
    return event == o.event && timestamp_ms == o.timestamp_ms && posterior == o.posterior;
  }
};

// An endpointer state over `data`, in its own arena.
class Endpointer {
 public:
  explicit Endpointer(const DnnEndpointerData* data) {
    // A constructor cannot use the ASSERT macros, which return from the function. A refused state
    // stays null here, and tests that care check state().
    EXPECT_TRUE(arena_init_heap(&arena_));
    state_ = dnn_endpointer_state_create(data, &arena_);
  }
  ~Endpointer() {
    // The state itself lives in the arena, so what it holds elsewhere must be freed while it can
    // still be read. A null state is accepted.
    dnn_endpointer_state_release(state_);
    arena_release(&arena_);
  }
  Endpointer(const Endpointer&) = delete;
  Endpointer& operator=(const Endpointer&) = delete;
  DnnEndpointerState* state() { return state_; }

  // Offers the samples in chunks of `chunk`, draining each; returns every step.
  std::vector<Step> run(const std::vector<int16_t>& x, size_t chunk) {
    std::vector<Step> steps;
    for (size_t pos = 0; pos < x.size(); pos += chunk) {
      int32_t n = static_cast<int32_t>(std::min(chunk, x.size() - pos));
      int32_t offset = 0;
      // A step may leave samples unconsumed, so the rest is offered until a call makes no step.
      // The last call may offer zero samples.
      for (;;) {
        int32_t consumed = -1;
        // The -1 values are markers: a call without a step must leave them as they are, which is
        // checked below.
        int64_t timestamp = -1;
        int32_t event = -1;
        int stepped = dnn_endpointer_process(state_, x.data() + pos + offset, n - offset, &consumed,
                                             &timestamp, &event);
        EXPECT_GE(consumed, 0);
        EXPECT_LE(consumed, n - offset);
        offset += consumed;
        if (!stepped) {
          // A call without a step takes everything.
          EXPECT_EQ(offset, n);
          EXPECT_EQ(timestamp, -1);
          EXPECT_EQ(event, -1);
          break;
        }
        // A step without network output leaves the previous posteriors in the buffer, so the ready
        // flag decides whether they belong to this step.
        int32_t p = state_->nn_output_ready
                        ? state_->nn_output_posteriors[state_->data->target_class]
                        : -1;
        steps.push_back({event, timestamp, p});
      }
    }
    return steps;
  }

 private:
  Arena arena_{};
  DnnEndpointerState* state_ = nullptr;
};

// Changes of event in a run of steps: (event, start ms).
std::vector<std::pair<int32_t, int64_t>> changes(const std::vector<Step>& steps) {
  std::vector<std::pair<int32_t, int64_t>> out;
  // Streams start as non-speech, so leading non-speech steps add no entry.
  int32_t event = 0;
  for (const Step& s : steps) {
    if (s.event != event) out.emplace_back(s.event, s.timestamp_ms);
    event = s.event;
  }
  return out;
}

// Holds the loaded model, its run-time data and a second, separately decoded copy of the file
// record. That record and all data made by data_with live in arena_ until TearDown.
class DnnEndpointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(arena_init_heap(&arena_));
    model_ = load_endpointer_model(bytes_.copy, bytes_.size, 16000);
    ASSERT_NE(model_, nullptr);
    data_ = static_cast<DnnEndpointerData*>(model_->data);
    // The decoded file, for configurations with another network.
    ByteSource source = byte_source(bytes_.copy, bytes_.size);
    int ok = 0;
    file_ = read_struct<DnnEndpointerDataFile>(&source, nullptr, &ok, &arena_);
    ASSERT_TRUE(ok);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the model may be null. The data is
    // released first because it is reached through the model.
    if (model_ != nullptr) {
      dnn_endpointer_data_release(data_);
      loaded_model_release(model_);
    }
    arena_release(&arena_);
  }

  // Data from the fixture's configuration with another network.
  DnnEndpointerData* data_with(NeuralNetConfig* net, int32_t target_class = 0) {
    // Changes go into a copy of the record, so file_ stays as decoded for the next call.
    DnnEndpointerDataFile f = *file_;
    f.ep_nn_config = net;
    f.config.target_class = target_class;
    DnnEndpointerParams params{FrontendParams{16000}};
    return dnn_endpointer_data_init(&f, &params, &arena_);
  }

  ModelBytes bytes_;
  LoadedModel* model_ = nullptr;
  DnnEndpointerData* data_ = nullptr;
  Arena arena_{};
  DnnEndpointerDataFile* file_ = nullptr;
};

// A one-layer network over the fixture's 48 features whose two outputs are
// its biases, taken as the low 16 bits (output function 4).
void constant_network(testing::NetworkBuilder* b, int32_t class0) {
  // With all 48 x 2 weights zero the audio has no influence, and class0 comes out as the posterior
  // on every step.
  b->layer(48, 2).weights(std::vector<int8_t>(96, 0), 48).biases({class0, 0});
  b->output_function(4);
}

TEST_F(DnnEndpointerTest, FixtureModelData) {
  EXPECT_FLOAT_EQ(data_->threshold, 0.5f);
  EXPECT_EQ(data_->target_class, 0);
  EXPECT_EQ(data_->num_targets, 2);
  EXPECT_EQ(data_->frontend_data.frame_step, 160);
  EXPECT_EQ(data_->frontend_data.stacker_step, 3);
  // 2 bytes x 160 samples x 3 frames = 960; 160 samples at 16 kHz last 10 ms, so a step is 30 ms.
  EXPECT_EQ(dnn_endpointer_step_bytes(data_), 960);
  EXPECT_EQ(dnn_endpointer_step_ms(data_), 30);
  EXPECT_EQ(data_->ep_machine_config.endpoint_margin, 7);
  EXPECT_EQ(model_->model_id_length, 24 + 23);
  Endpointer e(data_);
  ASSERT_NE(e.state(), nullptr);
  EXPECT_EQ(e.state()->nn_input_size, 48);
  EXPECT_EQ(e.state()->num_nn_outputs, 2);
}

TEST_F(DnnEndpointerTest, SpeechOfTheFixture) {
  std::vector<int16_t> x = read_wav(fixture("speech.wav"));
  // Also catches a missing file, which reads as no samples.
  ASSERT_EQ(x.size(), 147984u);
  Endpointer e(data_);
  std::vector<Step> steps = e.run(x, x.size());
  using C = std::vector<std::pair<int32_t, int64_t>>;
  // Starts are multiples of the 30 ms step: 810 is step 27 and 3930 is step 131.
  EXPECT_EQ(changes(steps), (C{{1, 810}, {0, 3930}, {1, 5280}, {0, 8220}}));
  // One step per 480 samples; the first needs only one frame (its left
  // context repeats it).
  EXPECT_EQ(steps.size(), (x.size() - 400) / 480 + 1);
}

TEST_F(DnnEndpointerTest, AnyChunkingGivesTheSameSteps) {
  std::vector<int16_t> x = read_wav(fixture("speech.wav"));
  x.resize(48000);
  Endpointer whole(data_);
  std::vector<Step> reference = whole.run(x, x.size());
  ASSERT_FALSE(reference.empty());
  // Covers single samples, sizes just below and equal to a 480-sample step, and a chunk that spans
  // more than two steps.
  for (size_t chunk : {size_t{1}, size_t{37}, size_t{479}, size_t{480}, size_t{1000}}) {
    Endpointer e(data_);
    EXPECT_EQ(e.run(x, chunk), reference) << chunk;
  }
  // Reset gives a fresh start.
  dnn_endpointer_state_reset(whole.state());
  EXPECT_EQ(whole.run(x, 333), reference);
}

TEST_F(DnnEndpointerTest, PosteriorIsReadAsSigned16Bits) {
  // threshold 0.5: speech when 16384 <= posterior read as int16.
  struct Case {
    int32_t posterior;
    bool speech;
  };
  // The cases sit on both sides of 0.5 x 32768 = 16384 and of the sign change: 32768 reads as
  // -32768 and 65535 as -1, both below the threshold.
  const Case cases[] = {{16383, false}, {16384, true}, {32767, true}, {32768, false}, {65535, false}};
  std::vector<int16_t> silence(16000 * 2, 0);
  for (const Case& c : cases) {
    testing::NetworkBuilder b;
    constant_network(&b, c.posterior);
    DnnEndpointerData* data = data_with(b.config());
    ASSERT_NE(data, nullptr);
    Endpointer e(data);
    std::vector<Step> steps = e.run(silence, silence.size());
    ASSERT_FALSE(steps.empty());
    // The stored posterior keeps its unsigned value; the signed reading applies to the threshold
    // comparison.
    EXPECT_EQ(steps.back().posterior, c.posterior);
    EXPECT_EQ(steps.back().event, c.speech ? 1 : 0) << c.posterior;
    EXPECT_EQ(e.state()->ep_machine_state->ep_state, c.speech ? kEpSpeech : kEpNoSpeech)
        << c.posterior;
  }
}

TEST_F(DnnEndpointerTest, StepWithoutNetworkOutputFeedsNothing) {
  // The second layer reads three outputs of the first: no output for the
  // first two steps.
  testing::NetworkBuilder b;
  b.layer(48, 1).weights(std::vector<int8_t>(48, 0), 48).biases({1});
  b.layer(3, 2).weights(std::vector<int8_t>(16, 0), 8).biases({32767, 0}).delay(1);
  b.output_function(4);
  DnnEndpointerData* data = data_with(b.config());
  ASSERT_NE(data, nullptr);
  Endpointer e(data);
  // 400 samples give the first step and each further 480 one more, five in all.
  std::vector<int16_t> silence(400 + 4 * 480, 0);
  std::vector<Step> steps = e.run(silence, silence.size());
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].posterior, -1);
  EXPECT_EQ(steps[1].posterior, -1);
  EXPECT_EQ(steps[2].posterior, 32767);
  // The machine never stores its first decision, so just two speech decisions count towards an
  // onset here.
  for (const Step& s : steps) EXPECT_EQ(s.event, 0);
  // Three of five steps reached the state machine.
  EXPECT_EQ(e.state()->ep_machine_state->input_frame_index, 3);
}

TEST_F(DnnEndpointerTest, RefusesModelsItCannotRun) {
  {
    android_log::ScopedCapture capture;
    EXPECT_EQ(data_with(nullptr), nullptr);
    EXPECT_EQ(capture.text(), "Endpointer model has no network.\n");
  }
  // One past the last output, and one below the first.
  for (int32_t target : {2, -1}) {
    testing::NetworkBuilder b;
    constant_network(&b, 0);
    android_log::ScopedCapture capture;
    EXPECT_EQ(data_with(b.config(), target), nullptr);
    EXPECT_EQ(capture.text(), "Endpointer target_class " + std::to_string(target) +
                                  " is not one of the network's 2 outputs.\n");
  }
  // A state machine without windows cannot be created.
  testing::NetworkBuilder b;
  constant_network(&b, 0);
  DnnEndpointerDataFile f = *file_;
  f.ep_nn_config = b.config();
  // The windows come to 0: onset and offset are 0, and speech-on and maintain are 1 less 1. The
  // input buffer would have no entries.
  f.config.ep_machine_config = EndpointerMachineConfig{20, 0, 1, 0, 9, 8, 1, 12};
  DnnEndpointerParams params{FrontendParams{16000}};
  DnnEndpointerData* data = dnn_endpointer_data_init(&f, &params, &arena_);
  // Building the data merely copies the machine settings; the refusal comes when a state is
  // created.
  ASSERT_NE(data, nullptr);
  android_log::ScopedCapture capture;
  Endpointer e(data);
  EXPECT_EQ(e.state(), nullptr);
  EXPECT_EQ(capture.text(), "Endpointer state machine window of 0 frames is not in 1..65536.\n");
}

TEST_F(DnnEndpointerTest, NetworkInputSmallerThanTheWindowIsSafe) {
  // The network reads 4 values; a window has 48. The buffer holds the window.
  testing::NetworkBuilder b;
  b.layer(4, 2).weights(std::vector<int8_t>(8, 1), 4).biases({0, 0});
  b.output_function(1);
  DnnEndpointerData* data = data_with(b.config());
  ASSERT_NE(data, nullptr);
  Endpointer e(data);
  ASSERT_NE(e.state(), nullptr);
  EXPECT_EQ(e.state()->nn_input_size, 4);
  // The room is the larger of 4 and 48, rounded up to a multiple of 4, since every step copies a
  // full window whatever the network reads.
  EXPECT_GE(e.state()->nn_input_room, 48);
  std::vector<int16_t> x = read_wav(fixture("speech.wav"));
  x.resize(32000);
  EXPECT_FALSE(e.run(x, 1000).empty());
}

}  // namespace
}  // namespace voxlet
