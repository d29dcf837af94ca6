// Networks of model type 2 through the engine's interface: the boundary
// taken from the model, the feature and score conversions, auxiliary outputs,
// saturation, refused models, a streaming hotword-style model with fixed
// softmax, reset, and release on every creation path.
#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"
#include "qax/tflite/kernels/testing/hotword_model.h"
#include "voxlet/base/arena.h"
#include "voxlet/math/nonlinearities.h"
#include "voxlet/nn/custom_op_resolver.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/nn/testing/network_builder.h"

namespace voxlet {
namespace {

using testing::AlignedBlock;
using testing::NetworkBuilder;

// Owns a heap arena for one scope. Releasing an arena runs no destructors, so a test must release
// its states and data while the holder is still alive; otherwise the interpreters and models they
// point to leak.
class ArenaHolder {
 public:
  ArenaHolder() { arena_init_heap(&arena_); }
  ~ArenaHolder() { arena_release(&arena_); }
  Arena* get() { return &arena_; }

 private:
  Arena arena_;
};

// A type-2 configuration around model bytes: two boundary layers, layer 0's
// output_scale dividing the features, layer 1's the output function's scale.
class TfliteConfig {
 public:
  // `output_dimension` matters only for a model with an auxiliary output, where both output
  // tensors must hold exactly that count. Without one the model's own count replaces it, so the
  // default of 0 is enough.
  TfliteConfig(const std::vector<uint8_t>& model, int32_t input_scale, int32_t output_scale,
               int32_t output_dimension = 0) {
    b_.layer(0, 0).scale(input_scale);
    b_.layer(0, output_dimension).scale(output_scale);
    b_.model_type(kModelTypeTflite).output_function(kOutputLow16Bits);
    // The model is read in place from this copy, not from the caller's vector, so the bytes must
    // outlive the network. Tests declare the TfliteConfig before the Network, which destroys it
    // afterwards.
    AlignedBlock* block = b_.keep(model.size());
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!model.empty()) memcpy(block->data(), model.data(), model.size());
    // An empty model becomes a null pointer with size 0, which data creation refuses before it
    // tries to read anything.
    config()->external_model = model.empty() ? nullptr : block->data();
    config()->external_model_size = static_cast<int32_t>(model.size());
  }
  NeuralNetConfig* config() { return b_.config(); }
  NetworkBuilder& builder() { return b_; }

 private:
  NetworkBuilder b_;
};

// Data and state of one network; both released before their arena.
class Network {
 public:
  // The state is built only when the data was accepted. A refusal at either step leaves `state_`
  // null, so tests need to check only `state()` before they evaluate.
  explicit Network(const NeuralNetConfig* config) {
    data_ = neural_net_data_alloc(1, config, nullptr, arena_.get());
    if (data_ != nullptr) state_ = neural_net_state_alloc(nullptr, data_, arena_.get());
  }
  // The state goes first because its interpreter refers to the model that the data owns. This body
  // runs before `arena_` is destroyed, so the wrappers, which live in the arena, can still be
  // read.
  ~Network() {
    neural_net_state_release(state_);
    neural_net_data_release(data_);
  }
  NeuralNetData* data() { return data_; }
  NeuralNetState* state() { return state_; }
  // Only the pointer is handed on: `features` must hold at least layers[0].input_dimension values,
  // since the evaluation reads that many without seeing the vector's size.
  const uint16_t* evaluate(const std::vector<int16_t>& features) {
    return neural_net_evaluate(features.data(), data_, state_);
  }
  // Copies the int32 scores as they stand before the output function, auxiliary ones first. Being
  // a copy, the result does not change when the state is evaluated again.
  std::vector<int32_t> scores() const {
    return std::vector<int32_t>(state_->last_layer_output,
                                state_->last_layer_output + state_->num_outputs);
  }

 private:
  ArenaHolder arena_;
  NeuralNetData* data_ = nullptr;
  NeuralNetState* state_ = nullptr;
};

// The empty data field marks a tensor without stored values: its memory is planned by the
// interpreter when the tensors are allocated. Inputs and operator results are made this way.
TfliteTensorDef read_write(const std::string& name, std::vector<int32_t> shape,
                           int8_t type = kTfliteFloat32) {
  return {name, std::move(shape), type, {}, false, {}, -1};
}

// Unlike `read_write`, this stores the values in the model itself as float32 bytes, so `values`
// must have as many elements as `shape` describes.
TfliteTensorDef constant(const std::string& name, std::vector<int32_t> shape,
                         const std::vector<float>& values) {
  return {name, std::move(shape), kTfliteFloat32, tflite_bytes(values), false, {}, -1};
}

// Appends a float FULLY_CONNECTED from tensor `input` to a new tensor `name`
// of `units` values; returns the new tensor's index.
int32_t add_dense(TfliteModelDef* def, int32_t input, int cols, const std::string& name,
                  const std::vector<float>& weights, const std::vector<float>& bias) {
  // The unit count comes from the bias, so `weights` must hold units * cols values, one row of
  // `cols` per unit.
  const int units = static_cast<int>(bias.size());
  def->tensors.push_back(constant(name + "/weights", {units, cols}, weights));
  def->tensors.push_back(constant(name + "/bias", {units}, bias));
  def->tensors.push_back(read_write(name, {1, units}));
  // The three pushes above fix the layout: weights at out - 2, bias at out - 1, result at out.
  // With only the features tensor present beforehand, they become 1, 2 and 3. Another push in
  // between would break the operator's inputs.
  const int32_t out = static_cast<int32_t>(def->tensors.size() - 1);
  TfliteOperatorDef op;
  op.builtin_code = kTfliteFullyConnected;
  // FULLY_CONNECTED takes its inputs by position: data, weights, bias.
  op.inputs = {input, out - 2, out - 1};
  op.outputs = {out};
  op.options.type = kTfliteFullyConnectedOptions;
  def->operators.push_back(op);
  return out;
}

std::vector<float> identity(int n) {
  std::vector<float> w(static_cast<size_t>(n) * n, 0.f);
  // Row i starts at i * n, so its diagonal element is i * n + i: for n = 3 the ones are at 0, 4
  // and 8.
  for (int i = 0; i < n; ++i) w[static_cast<size_t>(i) * n + i] = 1.f;
  return w;
}

// input [1, n] -> FULLY_CONNECTED (identity, zero bias) -> "scores" [1, n].
TfliteModelDef pass_through(int n) {
  TfliteModelDef def;
  def.tensors.push_back(read_write("features", {1, n}));
  def.inputs = {0};
  def.outputs = {add_dense(&def, 0, n, "scores", identity(n), std::vector<float>(n, 0.f))};
  return def;
}

// input [1, 4] -> two FULLY_CONNECTED heads of 3 units each: "aux" (output
// 0 when aux_first) and "scores".
TfliteModelDef two_heads(const std::string& aux_name, bool aux_first, int aux_units = 3) {
  TfliteModelDef def;
  def.tensors.push_back(read_write("features", {1, 4}));
  std::vector<float> aux_w(static_cast<size_t>(aux_units) * 4), main_w(12);
  std::vector<float> aux_b(static_cast<size_t>(aux_units)), main_b(3);
  // The heads get different weight patterns (-2 to 2 here, 0 to 2 for the main head) so that
  // swapped or repeated heads would show in the scores. The small whole weights keep the
  // arithmetic exact in float for the inputs used.
  for (size_t i = 0; i < aux_w.size(); ++i) aux_w[i] = static_cast<float>(i % 5) - 2.f;
  for (size_t i = 0; i < main_w.size(); ++i) main_w[i] = static_cast<float>(i % 3);
  for (size_t i = 0; i < aux_b.size(); ++i) aux_b[i] = 0.5f * static_cast<float>(i);
  for (size_t i = 0; i < main_b.size(); ++i) main_b[i] = -1.f;
  const int32_t aux = add_dense(&def, 0, 4, aux_name, aux_w, aux_b);
  const int32_t main = add_dense(&def, 0, 4, "scores", main_w, main_b);
  def.inputs = {0};
  // Tensor indices are the same in both cases; only the order in outputs() changes, and that order
  // decides where the engine looks for the main values.
  def.outputs = aux_first ? std::vector<int32_t>{aux, main} : std::vector<int32_t>{main, aux};
  return def;
}

// Naive float FULLY_CONNECTED of one row.
std::vector<float> dense(const std::vector<float>& x, const std::vector<float>& w,
                         const std::vector<float>& bias) {
  std::vector<float> y(bias.size());
  for (size_t o = 0; o < bias.size(); ++o) {
    float sum = 0.f;
    // Weights are read row by row, as `add_dense` stores them: unit o uses the x.size() values
    // starting at o * x.size().
    for (size_t d = 0; d < x.size(); ++d) sum += x[d] * w[o * x.size() + d];
    y[o] = sum + bias[o];
  }
  return y;
}

TEST(TfliteNetworkTest, BoundaryComesFromTheModelAndFeaturesAreDividedByLayer0Scale) {
  // The configured dimensions are placeholders: the model's tensors decide.
  TfliteConfig c(tflite_model_write(pass_through(5)), 4, 1000, 99);
  // Neither 77 nor the 99 above survives creation: both become 5, the element count of the model's
  // tensors. The mismatch with 99 is accepted because this model has no auxiliary output.
  c.config()->layers[0].input_dimension = 77;
  c.config()->model_output_scale = 8.f;
  Network net(c.config());
  ASSERT_NE(net.state(), nullptr);
  const NeuralNetData* d = net.data();
  EXPECT_EQ(d->num_layers, 2);
  EXPECT_EQ(d->layers[0].input_dimension, 5);
  EXPECT_EQ(d->layers[1].output_dimension, 5);
  EXPECT_EQ(d->layers[0].output_scale, 4);
  EXPECT_EQ(d->layers[1].output_scale, 1000);
  EXPECT_NE(d->tflite_model_wrapper, nullptr);
  EXPECT_EQ(neural_net_input_size(d), 5);
  EXPECT_EQ(neural_net_num_outputs(d), 5);
  EXPECT_EQ(net.state()->num_outputs, 5);
  EXPECT_NE(net.state()->tflite_interpreter_wrapper, nullptr);

  // feature / 4 * 8, truncated toward zero: every call gives outputs.
  for (int round = 0; round < 2; ++round) {
    // Worked through: 3 / 4 * 8 = 6 and 32767 / 4 * 8 = 65534. The last score exceeds 16 bits,
    // which shows that the scores are kept as int32 before the output function takes the low bits.
    const uint16_t* out = net.evaluate({4, -4, 3, -3, 32767});
    // The returned pointer is the state's own buffer, so the second round overwrites what the
    // first one returned.
    ASSERT_EQ(out, net.state()->output);
    EXPECT_EQ(net.scores(), (std::vector<int32_t>{8, -8, 6, -6, 65534}));
    EXPECT_EQ(out[1], 0xFFF8);  // low 16 bits of -8
  }
}

TEST(TfliteNetworkTest, AuxiliaryOutputsComeFirst) {
  const std::vector<int16_t> features = {2, -1, 3, 1};
  const std::vector<float> x = {1.f, -0.5f, 1.5f, 0.5f};  // features / 2
  TfliteModelDef def = two_heads("aux_output_layer_3/embedding", true);
  // The 3 must match both heads here: with an auxiliary output, the configured count is checked
  // instead of being replaced.
  TfliteConfig c(tflite_model_write(def), 2, 1, 3);
  c.config()->model_output_scale = 100.f;
  Network net(c.config());
  ASSERT_NE(net.state(), nullptr);
  // The two counts differ on purpose: the data reports the 3 main outputs, while the state also
  // counts the 3 auxiliary ones and sizes its scores for 6.
  EXPECT_EQ(neural_net_num_outputs(net.data()), 3);
  EXPECT_EQ(net.state()->num_outputs, 6);

  // Fetches a constant's floats from the model definition by name. An unknown name gives an empty
  // vector, so `dense` would yield no values and the score comparison would fail on length.
  auto tensor = [&](const std::string& name) {
    for (const TfliteTensorDef& t : def.tensors) {
      if (t.name == name) {
        std::vector<float> v(t.data.size() / 4);
        memcpy(v.data(), t.data.data(), t.data.size());
        return v;
      }
    }
    return std::vector<float>();
  };
  std::vector<int32_t> expected;
  for (const std::string head : {"aux_output_layer_3/embedding", "scores"}) {
    for (float v : dense(x, tensor(head + "/weights"), tensor(head + "/bias"))) {
      // A plain cast truncates toward zero as the engine does, and these values are far inside
      // int32. The first auxiliary unit is -2 + 0.5 + 0 + 0.5 + 0 = -1, hence -100; the six scores
      // are -100, 200, -250, 150, -50, 350.
      expected.push_back(static_cast<int32_t>(v * 100.f));
    }
  }
  ASSERT_NE(net.evaluate(features), nullptr);
  EXPECT_EQ(net.scores(), expected);

  // Without the prefix at the start of the name the second output is not
  // auxiliary: only output 0 counts, and it gives the scores.
  TfliteConfig plain(tflite_model_write(two_heads("my_aux_output_layer", true)), 2, 1, 3);
  plain.config()->model_output_scale = 100.f;
  Network p(plain.config());
  ASSERT_NE(p.state(), nullptr);
  EXPECT_EQ(p.state()->num_outputs, 3);
  ASSERT_NE(p.evaluate(features), nullptr);
  // Output 0 is still the head with the auxiliary weights, now read as the main output, so the
  // first three expected values apply unchanged.
  EXPECT_EQ(p.scores(), std::vector<int32_t>(expected.begin(), expected.begin() + 3));
}

// With an auxiliary output the main values come from output tensor 1 and
// their count from output tensor 0: both must hold the configured count.
TEST(TfliteNetworkTest, AuxiliaryModelsWhoseCountsDisagreeAreRefused) {
  struct Case {
    const char* name;
    TfliteModelDef def;
    int32_t configured;
    std::string message;
  };
  // In the first case output 0 is the 2-unit auxiliary head and output 1 the 3-unit main head. In
  // the second the heads agree with each other but not with the configuration. In the third the
  // auxiliary head sits at position 1, which is refused before any counts are compared.
  const Case cases[] = {
      {"auxiliary output of another size", two_heads("aux_output_layer", true, 2), 3,
       "The TensorFlow Lite model's output tensors 0 and 1 hold 2 and 3 values, but its "
       "configuration has 3 outputs.\n"},
      {"configuration promises another count", two_heads("aux_output_layer", true), 4,
       "The TensorFlow Lite model's output tensors 0 and 1 hold 3 and 3 values, but its "
       "configuration has 4 outputs.\n"},
      {"auxiliary output where the main values are read", two_heads("aux_output_layer", false), 3,
       "The TensorFlow Lite model's auxiliary output is its output tensor 1, where the main "
       "outputs are read.\n"},
  };
  for (const Case& k : cases) {
    TfliteConfig c(tflite_model_write(k.def), 1, 1, k.configured);
    ArenaHolder arena;
    android_log::ScopedCapture capture;
    EXPECT_EQ(neural_net_data_alloc(1, c.config(), nullptr, arena.get()), nullptr) << k.name;
    EXPECT_EQ(capture.text(), k.message) << k.name;
  }
  // Only one output while an auxiliary output is named.
  TfliteModelDef lone = pass_through(3);
  // Renames the only output, "scores", so it is found as the auxiliary output at position 0. The
  // main values are then looked for at position 1, which this model does not have.
  lone.tensors.back().name = "aux_output_layer";
  TfliteConfig c(tflite_model_write(lone), 1, 1, 3);
  ArenaHolder arena;
  android_log::ScopedCapture capture;
  EXPECT_EQ(neural_net_data_alloc(1, c.config(), nullptr, arena.get()), nullptr);
  EXPECT_EQ(capture.text(),
            "The TensorFlow Lite model's output tensor 1 is missing or not float32.\n");
}

TEST(TfliteNetworkTest, ScoresBeyondTheInt32RangeSaturate) {
  struct Case {
    float model_output_scale;
    std::vector<int16_t> features;
    std::vector<int32_t> scores;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // At 1e9, 2 gives 2000000000, which still fits, while 3 passes 2147483647 and is clamped. At
  // 0.5, 3 gives 1.5 and becomes 1, and -3 becomes -1, where rounding down would give -2. A NaN
  // product gives 0.
  const Case cases[] = {
      {1e9f, {2, -2, 3, -3, 0}, {2000000000, -2000000000, INT32_MAX, INT32_MIN, 0}},
      {1e30f, {1, -1, 0, 32767, -32768}, {INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN}},
      {0.5f, {3, -3, 1, -1, 2}, {1, -1, 0, 0, 1}},  // truncation toward zero
      {inf, {1, -1, 0, 5, -5}, {INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN}},  // 0 * inf: NaN
      {std::nanf(""), {1, -1, 0, 5, -5}, {0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    TfliteConfig c(tflite_model_write(pass_through(5)), 1, 1);
    c.config()->model_output_scale = k.model_output_scale;
    Network net(c.config());
    ASSERT_NE(net.state(), nullptr);
    ASSERT_NE(net.evaluate(k.features), nullptr);
    EXPECT_EQ(net.scores(), k.scores) << k.model_output_scale;
  }
}

// input [1, 4] -> Svdf3D (2 channels, 4 filters, rank 2, memory 3) ->
// FULLY_CONNECTED -> SOFTMAX, with the Svdf3D activation option given.
TfliteModelDef svdf_3d_network(const std::string& activation) {
  TfliteModelDef def = hotword_model_def(HotwordModelShape{4, {{2, 4, 3, 2}}, 2, false});
  // This replaces the first operator's whole option map, so the rank has to be stated again beside
  // the activation.
  def.operators[0].custom_options =
      flexbuffer_map({FlexOption::integer("rank", 2),
                      FlexOption::string("fused_activation_function", activation)});
  return def;
}

TEST(TfliteNetworkTest, TanhInSvdf3dMakesTheModelUnusable) {
  {
    TfliteConfig c(tflite_model_write(svdf_3d_network("TANH")), 1, 1);
    ArenaHolder arena;
    android_log::ScopedCapture capture;
    ::testing::internal::CaptureStderr();
    // Two channels are watched: the kernel's complaint goes to stderr, while the library's own
    // line goes to the captured log.
    EXPECT_EQ(neural_net_data_alloc(1, c.config(), nullptr, arena.get()), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("activation_string == \"RELU\" || activation_string == \"NONE\"\nFATAL\n"),
              std::string::npos)
        << err;
    // The node is refused when the interpreter prepares it.
    EXPECT_EQ(capture.text(), "The TensorFlow Lite model's tensors could not be allocated.\n");
  }
  // The same network with either accepted activation must be created and run, which ties the
  // refusal above to the activation alone.
  for (const char* usable : {"RELU", "NONE"}) {
    TfliteConfig c(tflite_model_write(svdf_3d_network(usable)), 1, 1);
    Network net(c.config());
    ASSERT_NE(net.state(), nullptr) << usable;
    EXPECT_NE(net.evaluate({1, 2, 3, 4}), nullptr);
  }
}

TEST(TfliteNetworkTest, ModelsTheLibraryCannotRunAreRefusedAtCreation) {
  // Most cases below copy this working model and change one thing, so the message shows which
  // creation step refused it.
  const TfliteModelDef good = svdf_3d_network("RELU");
  struct Case {
    const char* name;
    std::vector<uint8_t> model;
    std::string message;  // the library's own line (the model's go to stderr)
  };
  std::vector<Case> cases;
  {
    TfliteModelDef d = good;
    d.operators[1].builtin_code = 44;  // UNIDIRECTIONAL_SEQUENCE_LSTM: not registered
    cases.push_back({"unregistered built-in operator", tflite_model_write(d),
                     "No TensorFlow Lite interpreter could be built for the model.\n"});
  }
  {
    TfliteModelDef d = good;
    d.operators[2].version = 3;  // SOFTMAX is registered for versions 1-2
    cases.push_back({"unregistered version", tflite_model_write(d),
                     "No TensorFlow Lite interpreter could be built for the model.\n"});
  }
  {
    TfliteModelDef d = good;
    // An unknown custom operator gets past the interpreter builder and fails only when its node is
    // prepared, so the message is about allocation, unlike the unregistered built-in above.
    d.operators[0].custom_code = "Svdf2D";
    cases.push_back({"unknown custom operator", tflite_model_write(d),
                     "The TensorFlow Lite model's tensors could not be allocated.\n"});
  }
  {
    TfliteModelDef d = good;
    d.operators[0].custom_options = flexbuffer_map(
        {FlexOption::integer("rank", 3), FlexOption::string("fused_activation_function", "RELU")});
    cases.push_back({"Svdf3D prepare fails (4 filters, rank 3)", tflite_model_write(d),
                     "The TensorFlow Lite model's tensors could not be allocated.\n"});
  }
  {
    // An int8 subgraph input beside the float one the network reads.
    TfliteModelDef d = pass_through(3);
    d.tensors.push_back(read_write("codes", {1, 3}, kTfliteInt8));
    // The int8 tensor, index 4, becomes input 0 and the features move to position 1. The graph
    // itself stays valid; only the typed float access to input 0 fails.
    d.inputs = {static_cast<int32_t>(d.tensors.size() - 1), 0};
    cases.push_back({"input tensor 0 not float32", tflite_model_write(d),
                     "The TensorFlow Lite model's input tensor 0 is missing or not float32.\n"});
  }
  {
    TfliteModelDef d = pass_through(3);
    d.tensors.push_back(read_write("codes", {1, 3}, kTfliteInt8));
    d.inputs = {0, static_cast<int32_t>(d.tensors.size() - 1)};
    // Listing "codes" as both an input and an output gives an int8 output 0 that needs no operator
    // to produce it. Input 0 stays float32, so the check gets as far as the outputs.
    d.outputs = {d.inputs[1], d.outputs[0]};
    cases.push_back({"output tensor 0 not float32", tflite_model_write(d),
                     "The TensorFlow Lite model's output tensor 0 is missing or not float32.\n"});
  }
  std::vector<uint8_t> bytes = tflite_model_write(good);
  cases.push_back({"truncated model", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200),
                   "The TensorFlow Lite model (200 bytes) could not be read.\n"});
  std::vector<uint8_t> renamed = bytes;
  // Bytes 4 to 7 of a FlatBuffers file hold its identifier, so changing byte 4 makes the
  // verification fail although the rest of the model is intact.
  renamed[4] = 'X';
  cases.push_back({"wrong file identifier", renamed,
                   "The TensorFlow Lite model (" + std::to_string(bytes.size()) +
                       " bytes) could not be read.\n"});
  cases.push_back(
      {"no model", {}, "The TensorFlow Lite network has no model (external_model_size 0).\n"});

  for (const Case& k : cases) {
    TfliteConfig c(k.model, 1, 1);
    ArenaHolder arena;
    android_log::ScopedCapture capture;
    ::testing::internal::CaptureStderr();
    // The model's diagnostics on stderr are expected here; they are captured and dropped, and only
    // the library's log line is compared.
    NeuralNetData* data = neural_net_data_alloc(1, c.config(), nullptr, arena.get());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data, nullptr) << k.name;
    EXPECT_EQ(capture.text(), k.message) << k.name;
    // Normally releases null, which is accepted. If a case were unexpectedly created, the EXPECT
    // above would let the loop go on, and this frees its model.
    neural_net_data_release(data);
  }
}

TEST(TfliteNetworkTest, ConfigurationsOtherThanTwoBoundaryLayersAreRefused) {
  const std::vector<uint8_t> model = tflite_model_write(pass_through(3));
  {
    TfliteConfig c(model, 1, 1);
    // Adds a third layer. The engine's layer count check refuses it before the TensorFlow Lite
    // code is reached.
    c.builder().layer(0, 0);
    ArenaHolder arena;
    android_log::ScopedCapture capture;
    EXPECT_EQ(neural_net_data_alloc(1, c.config(), nullptr, arena.get()), nullptr);
    EXPECT_EQ(capture.text(),
              "voxlet/nn/structs_alloc:268 CHECK_UINT_EQ(config->num_layers, 2)\n"
              "config->num_layers=3\n2=2\n");
  }
  {
    // Layer 0's scale is the divisor of the features, so 0 is refused at creation, before the
    // model is even built.
    TfliteConfig c(model, 0, 1);
    ArenaHolder arena;
    android_log::ScopedCapture capture;
    EXPECT_EQ(neural_net_data_alloc(1, c.config(), nullptr, arena.get()), nullptr);
    EXPECT_EQ(capture.text(),
              "The TensorFlow Lite network's input scale (layer 0 output_scale) is 0.\n");
  }
}

// The streaming hotword-style model (four Svdf3D layers, FULLY_CONNECTED,
// SOFTMAX) through neural_net_evaluate with fixed softmax, against the same
// model run directly and the conversions computed here.
TEST(TfliteNetworkTest, HotwordModelRunsThroughTheEngineWithFixedSoftmax) {
  constexpr int32_t kInputScale = 256;
  constexpr float kModelOutputScale = 4096.f;
  constexpr int32_t kA = 512;
  auto features_at = [](int step) {
    std::vector<int16_t> f(40);
    // The remainder minus 11 lies in -11 to 11, so features lie in -440 to 440, or about -1.72 to
    // 1.72 after division by 256. For step 0, i = 8: 24 % 23 = 1, then (1 - 11) * 40 = -400. The
    // dependence on the step gives the streaming memory changing input.
    for (int i = 0; i < 40; ++i) f[i] = static_cast<int16_t>(((step * 7 + i * 3) % 23 - 11) * 40);
    return f;
  };
  for (bool quantized : {false, true}) {
    const TfliteModelDef def = hotword_model_def(representative_hotword_model(quantized));
    TfliteConfig c(tflite_model_write(def), kInputScale, kA);
    c.config()->output_function = kOutputFixedSoftmax;
    c.config()->model_output_scale = kModelOutputScale;
    Network net(c.config());
    ASSERT_NE(net.state(), nullptr) << quantized;
    ASSERT_EQ(net.state()->num_outputs, 3);

    // Declared before `direct` so that it is destroyed after it: an interpreter must not outlive
    // the resolver it was built with.
    HotwordSpeakerIdCustomOpResolver resolver;
    ModelUnderTest direct(def, resolver);
    ASSERT_TRUE(direct.ready()) << direct.messages();
    // Feeds one step to both interpreters. Each keeps its own streaming memory, so they agree only
    // if they have seen the same steps in the same order; calling just one of them would put the
    // later comparisons out of step.
    auto expect_step = [&](int step, const std::string& when) {
      const std::vector<int16_t> f = features_at(step);
      std::vector<float> x(f.size());
      // Repeats the engine's float division exactly, because the scores are compared for equality
      // and not within a tolerance.
      for (size_t i = 0; i < f.size(); ++i) x[i] = static_cast<float>(f[i]) / kInputScale;
      const std::vector<float> p = direct.run(x);
      std::vector<int32_t> scores(p.size());
      // Softmax values are at most 1, so the products stay at or below 4096 and a plain cast
      // matches the engine's saturating one.
      for (size_t i = 0; i < p.size(); ++i)
        scores[i] = static_cast<int32_t>(p[i] * kModelOutputScale);
      uint16_t expected[3];
      float work[3];
      // `kA` is the value configured as layer 1's output_scale, which the engine passes to the
      // output function. With equal scores and an equal scale, both the probabilities and the
      // float work values must match exactly.
      fixed_softmax(scores.data(), 3, kA, 32768, expected, work);

      const uint16_t* out = net.evaluate(f);
      ASSERT_NE(out, nullptr) << when;
      ASSERT_EQ(net.scores(), scores) << when << " step " << step;
      EXPECT_EQ(std::vector<uint16_t>(out, out + 3), std::vector<uint16_t>(expected, expected + 3))
          << when << " step " << step;
      EXPECT_EQ(std::vector<float>(net.state()->output_function_work,
                                   net.state()->output_function_work + 3),
                std::vector<float>(work, work + 3));
    };
    for (int step = 0; step < 24; ++step) expect_step(step, quantized ? "hybrid" : "float");
    // A reset clears the streaming memory: the run starts over.
    neural_net_state_reset(net.state());
    // The direct interpreter has to be cleared as well, or it would carry 24 steps of memory into
    // the comparison with the freshly reset state.
    direct.interpreter()->ResetVariableTensors();
    for (int step = 0; step < 4; ++step) expect_step(step, "after reset");
  }
}

TEST(TfliteNetworkTest, StatesOfOneModelRunIndependently) {
  TfliteConfig c(tflite_model_write(svdf_3d_network("RELU")), 4, 1);
  // The outputs are softmax values between 0 and 1; the large factor keeps small differences
  // visible after truncation to integers.
  c.config()->model_output_scale = 1e6f;
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, c.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  NeuralNetState* a = neural_net_state_alloc(nullptr, data, arena.get());
  NeuralNetState* b = neural_net_state_alloc(nullptr, data, arena.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::vector<int16_t> loud = {40, -80, 120, 60}, quiet = {0, 0, 0, 0};
  // a hears the input twice, b once after silence: b's memory is its own.
  neural_net_evaluate(loud.data(), data, a);
  neural_net_evaluate(loud.data(), data, a);
  neural_net_evaluate(quiet.data(), data, b);
  neural_net_evaluate(loud.data(), data, b);
  // Two scores per state: the model made by `svdf_3d_network` ends in 2 outputs.
  const std::vector<int32_t> sa(a->last_layer_output, a->last_layer_output + 2);
  const std::vector<int32_t> sb(b->last_layer_output, b->last_layer_output + 2);
  EXPECT_NE(sa, sb);
  // After the reset, `a` is given the sequence `b` saw, quiet then loud. Equal scores show that
  // nothing of its two loud inputs remained.
  neural_net_state_reset(a);
  neural_net_evaluate(quiet.data(), data, a);
  neural_net_evaluate(loud.data(), data, a);
  EXPECT_EQ(std::vector<int32_t>(a->last_layer_output, a->last_layer_output + 2), sb);
  // Both states are released before the data, whose model their interpreters use.
  neural_net_state_release(a);
  neural_net_state_release(b);
  neural_net_data_release(data);
  // The first release deleted the model and set its pointer to null. The wrapper holding that
  // pointer lives in the arena, so the repeat is valid only while the arena exists.
  neural_net_data_release(data);  // a second release does nothing
  neural_net_data_release(nullptr);
  neural_net_state_release(nullptr);
}

// Whatever the state's arena can hold, creation gives a state or fails having
// released the interpreter (LeakSanitizer checks the second case).
TEST(TfliteNetworkTest, StateCreationReleasesTheInterpreterWhenItsArenaRunsOut) {
  TfliteConfig c(tflite_model_write(svdf_3d_network("RELU")), 1, 1);
  // The data gets a heap arena of its own, so only the creation of the state can run out of room.
  ArenaHolder data_arena;
  NeuralNetData* data = neural_net_data_alloc(1, c.config(), nullptr, data_arena.get());
  ASSERT_NE(data, nullptr);
  std::vector<uint8_t> buffer(1024);
  int failures = 0, successes = 0;
  android_log::ScopedCapture quiet;  // the arena's out-of-memory lines
  // Steps of 8 bytes from 0 to 1024 move the point of failure through the state's allocations:
  // before the wrapper takes the interpreter, when the local owners free it, and afterwards, when
  // it has to be released through the state.
  for (uint32_t capacity = 0; capacity <= buffer.size(); capacity += 8) {
    Arena arena;
    arena_init_fixed(&arena, buffer.data(), capacity);
    NeuralNetState* state = neural_net_state_alloc(nullptr, data, &arena);
    if (state == nullptr) {
      ++failures;
      continue;
    }
    ++successes;
    EXPECT_NE(neural_net_evaluate(std::vector<int16_t>(4, 7).data(), data, state), nullptr);
    // Needed before the next round, which reuses the same buffer: overwriting the wrapper would
    // lose the only pointers to the interpreter and its resolver.
    neural_net_state_release(state);
  }
  // Guards the loop's usefulness: several capacities must fail, and 1024 bytes must be enough for
  // at least one state, or one of the two outcomes would go untested.
  EXPECT_GT(failures, 2);
  EXPECT_GT(successes, 0);
  neural_net_data_release(data);
}

}  // namespace
}  // namespace voxlet
