// LSTM (full kernel, float) on one-op models over several steps, against a
// double-precision reference of the cell equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"

namespace voxlet {
namespace {

// Builds one-op LSTM models and compares five consecutive runs of the kernel with a
// double-precision reference. An LstmConfig picks the variant, make_weights fills the tensors by
// input position, and lstm_def and LstmReference both read that same set, an empty slot meaning an
// omitted input. The model and the reference each carry their own output and cell state, so they
// must be fed the same inputs in the same order. A second test alters a valid definition in one
// respect at a time and expects preparation to fail with a given message.
struct LstmConfig {
  const char* name;
  int batch, input, cell, output;
  bool cifg, peephole, projection, projection_bias, layer_norm;
  float cell_clip, proj_clip;
};

// Deterministic test data within -0.6 to 0.6; the same arguments give the same values on every
// call.
std::vector<float> wave(int n, float a, float b) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = 0.6f * std::sin(a * i + b);
  return v;
}

// All tensors of one LSTM, by input position (empty = omitted).
struct LstmWeights {
  // Slots 0, 18 and 19 stay empty in every configuration, because the input and the two states are
  // not weights; lstm_def adds those tensors itself.
  std::vector<float> t[24];
  std::vector<int32_t> shape[24];
};

LstmWeights make_weights(const LstmConfig& c) {
  LstmWeights w;
  auto set = [&](int k, std::vector<int32_t> shape) {
    int n = 1;
    for (int d : shape) n *= d;
    // Step and phase both depend on k, so weights of equal shape still differ and a kernel that
    // mixed up two of them would give other results. For k = 2 element i is 0.6 * sin(1.11 * i +
    // 0.22).
    w.t[k] = wave(n, 0.37f * (k + 1), 0.11f * k);
    w.shape[k] = shape;
  };
  const int C = c.cell, I = c.input, O = c.output;
  // CIFG has no input gate of its own, so its tensors 1, 5, 9, 12 and 20 are all left out; the
  // gate is derived from the forget gate instead.
  if (!c.cifg) set(1, {C, I});
  set(2, {C, I});
  set(3, {C, I});
  set(4, {C, I});
  if (!c.cifg) set(5, {C, O});
  set(6, {C, O});
  set(7, {C, O});
  set(8, {C, O});
  if (c.peephole) {
    if (!c.cifg) set(9, {C});
    set(10, {C});
    set(11, {C});
  }
  if (!c.cifg) set(12, {C});
  set(13, {C});
  set(14, {C});
  set(15, {C});
  if (c.projection) set(16, {O, C});
  if (c.projection_bias) set(17, {O});
  if (c.layer_norm) {
    if (!c.cifg) set(20, {C});
    set(21, {C});
    set(22, {C});
    set(23, {C});
  }
  return w;
}

TfliteModelDef lstm_def(const LstmConfig& c, const LstmWeights& w) {
  TfliteModelDef def;
  TfliteOperatorDef op;
  op.builtin_code = kTfliteLstm;
  op.options.type = kTfliteLstmOptions;
  op.options.fused_activation_function = kTfliteActTanh;
  op.options.cell_clip = c.cell_clip;
  op.options.proj_clip = c.proj_clip;
  def.tensors.push_back({"input", {c.batch, c.input}, kTfliteFloat32, {}, false, {}, -1});
  op.inputs.push_back(0);
  // Positions 20 to 23 hold the layer norm weights, so the operator has 24 inputs with layer norm
  // and 20 without.
  const int count = c.layer_norm ? 24 : 20;
  for (int k = 1; k < count; ++k) {
    if (k == 18 || k == 19) {
      int width = k == 18 ? c.output : c.cell;
      // The index is read before the push, when the size equals the position the new tensor will
      // take.
      op.inputs.push_back(static_cast<int32_t>(def.tensors.size()));
      // The states are variable tensors without data, which is what lets them carry values from
      // one run to the next.
      def.tensors.push_back({k == 18 ? "output_state" : "cell_state", {c.batch, width},
                              kTfliteFloat32, {}, true, {}, -1});
    } else if (w.t[k].empty()) {
      // An omitted input still takes its place as -1; dropping it would shift every later input to
      // a wrong position.
      op.inputs.push_back(-1);
    } else {
      op.inputs.push_back(static_cast<int32_t>(def.tensors.size()));
      def.tensors.push_back({"w" + std::to_string(k), w.shape[k], kTfliteFloat32,
                              tflite_bytes(w.t[k]), false, {}, -1});
    }
  }
  op.outputs = {static_cast<int32_t>(def.tensors.size())};
  // The shape is left empty for the kernel to set; the test checks it against {batch, output}.
  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = op.outputs;
  return def;
}

// Computes the expected outputs one time step at a time. Both states start at zero and step()
// advances them, so it must be called exactly once per model run.
class LstmReference {
 public:
  LstmReference(const LstmConfig& c, const LstmWeights& w)
      : c_(c), w_(w), h_(c.batch * c.output, 0.0), cell_(c.batch * c.cell, 0.0) {}

  std::vector<float> step(const std::vector<float>& x) {
    const int C = c_.cell, I = c_.input, O = c_.output;
    std::vector<float> out(c_.batch * O);
    for (int b = 0; b < c_.batch; ++b) {
      const float* xb = &x[b * I];
      const double* hb = &h_[b * O];
      double* cb = &cell_[b * C];
      auto gate = [&](int wx, int wh, int wc, int bias, int ln, int k, const std::vector<double>& cell) {
        double acc = 0.0;
        for (int i = 0; i < I; ++i) acc += w_.t[wx][k * I + i] * xb[i];
        for (int o = 0; o < O; ++o) acc += w_.t[wh][k * O + o] * hb[o];
        // Peephole weights are diagonal: each cell sees only its own state, through one weight.
        if (wc >= 0 && !w_.t[wc].empty()) acc += w_.t[wc][k] * cell[k];
        (void)ln;
        // With layer norm the bias must wait, since normalize() adds it after scaling; added here,
        // the subtraction of the mean would distort it.
        return c_.layer_norm ? acc : acc + w_.t[bias][k];
      };
      std::vector<double> prev(cb, cb + C);
      std::vector<double> gi(C), gf(C), gg(C), go(C);
      for (int k = 0; k < C; ++k) {
        if (!c_.cifg) gi[k] = gate(1, 5, c_.peephole ? 9 : -1, 12, 20, k, prev);
        gf[k] = gate(2, 6, c_.peephole ? 10 : -1, 13, 21, k, prev);
        gg[k] = gate(3, 7, -1, 14, 22, k, prev);
      }
      if (c_.layer_norm) {
        // Normalizing needs the mean over all C cells, so it can start only once the loop above
        // has filled the whole vector.
        if (!c_.cifg) normalize(&gi, 20, 12);
        normalize(&gf, 21, 13);
        normalize(&gg, 22, 14);
      }
      std::vector<double> next(C);
      for (int k = 0; k < C; ++k) {
        double f = sigmoid(gf[k]);
        double i = c_.cifg ? 1.0 - f : sigmoid(gi[k]);
        next[k] = f * prev[k] + i * std::tanh(gg[k]);
        // Clipping comes before the output gate and tanh read the value. With a clip of 0.4 a cell
        // of 0.55 becomes 0.4; a clip of 0 turns this off.
        if (c_.cell_clip > 0) next[k] = std::max<double>(-c_.cell_clip, std::min<double>(c_.cell_clip, next[k]));
      }
      // The output gate peeps at the new, clipped cell state, unlike the other gates, which use
      // the previous one.
      for (int k = 0; k < C; ++k) go[k] = gate(4, 8, c_.peephole ? 11 : -1, 15, 23, k, next);
      if (c_.layer_norm) normalize(&go, 23, 15);
      std::vector<double> m(C);
      for (int k = 0; k < C; ++k) m[k] = sigmoid(go[k]) * std::tanh(next[k]);
      for (int o = 0; o < O; ++o) {
        // Configurations without projection have equal cell and output sizes, so o % C is simply
        // o.
        double h = m[o % C];
        if (c_.projection) {
          h = c_.projection_bias ? w_.t[17][o] : 0.0;
          for (int k = 0; k < C; ++k) h += w_.t[16][o * C + k] * m[k];
          if (c_.proj_clip > 0) h = std::max<double>(-c_.proj_clip, std::min<double>(c_.proj_clip, h));
        }
        out[b * O + o] = static_cast<float>(h);
        // Overwriting the output state is fine here, because every gate of this batch entry has
        // already read it.
        h_[b * O + o] = h;
      }
      std::copy(next.begin(), next.end(), cb);
    }
    return out;
  }

 private:
  static double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }
  // Scales to zero mean and unit variance, then applies the weight and bias of each cell. For {1,
  // 3} the mean is 2 and the variance 1, giving about -1 and 1 before the weights. The 1e-8 keeps
  // the divisor above zero when all values are equal.
  void normalize(std::vector<double>* acc, int ln, int bias) const {
    double mean = 0, var = 0;
    for (double v : *acc) mean += v;
    mean /= acc->size();
    for (double v : *acc) var += (v - mean) * (v - mean);
    var /= acc->size();
    for (size_t k = 0; k < acc->size(); ++k) {
      (*acc)[k] = ((*acc)[k] - mean) / std::sqrt(var + 1e-8) * w_.t[ln][k] + w_.t[bias][k];
    }
  }

  LstmConfig c_;
  LstmWeights w_;
  std::vector<double> h_;
  std::vector<double> cell_;
};

TEST(LstmTest, FloatStepsMatchTheCellEquations) {
  const LstmConfig configs[] = {
      {"plain", 1, 3, 4, 4, false, false, false, false, false, 0.f, 0.f},
      {"peephole projection clips", 2, 3, 5, 2, false, true, true, true, false, 0.4f, 0.3f},
      {"cifg", 2, 4, 3, 3, true, false, false, false, false, 0.f, 0.f},
      {"cifg peephole projection", 1, 2, 4, 3, true, true, true, false, false, 0.f, 0.f},
      {"layer norm", 2, 3, 4, 4, false, true, false, false, true, 0.f, 0.f},
      {"layer norm cifg projection", 1, 3, 5, 2, true, false, true, true, true, 1.f, 0.f},
  };
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  for (const LstmConfig& c : configs) {
    SCOPED_TRACE(c.name);
    LstmWeights w = make_weights(c);
    ModelUnderTest m(lstm_def(c, w), resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    EXPECT_EQ(m.output_shape(0), (std::vector<int>{c.batch, c.output}));
    LstmReference ref(c, w);
    for (int step = 0; step < 5; ++step) {
      std::vector<float> x = wave(c.batch * c.input, 0.5f + step, 0.3f * step);
      // An all-zero input in the middle of the sequence leaves only the biases and the carried
      // states to shape the output.
      if (step == 2) std::fill(x.begin(), x.end(), 0.f);
      std::vector<float> out = m.run(x);
      std::vector<float> expected = ref.step(x);
      ASSERT_EQ(out.size(), expected.size());
      for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 2e-6) << step;
    }
  }
}

TEST(LstmTest, RefusesWhatItDoesNotCompute) {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  const LstmConfig c{"plain", 1, 3, 4, 4, false, false, false, false, false, 0.f, 0.f};
  LstmWeights w = make_weights(c);
  struct Case {
    const char* name;
    void (*change)(TfliteModelDef*);
    const char* message;
  };
  const Case cases[] = {
      {"basic kernel", [](TfliteModelDef* s) { s->operators[0].options.kernel_type = 1; },
       "params->kernel_type != kTfLiteLSTMFullKernel (1 != 0)"},
      {"int8 weights",
       [](TfliteModelDef* s) {
         for (TfliteTensorDef& t : s->tensors) {
           if (t.name == "w2") {
             t.type = kTfliteInt8;
             // Float data takes four bytes per element and int8 one, so a quarter of the bytes
             // fits the unchanged shape: w2 is {4, 3}, 48 bytes before and 12 after.
             t.data.resize(t.data.size() / 4);
             t.quantization = {{0.1f}, {0}, 0};
           }
         }
       },
       "t->type != kTfLiteFloat32 (INT8 != FLOAT32)"},
      {"negative clip", [](TfliteModelDef* s) { s->operators[0].options.cell_clip = -1.f; },
       "params->cell_clip >= 0 was not true."},
      {"state not variable",
       [](TfliteModelDef* s) {
         for (TfliteTensorDef& t : s->tensors) {
           if (t.name == "cell_state") t.is_variable = false;
         }
       },
       "cell_state != nullptr was not true."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a fresh definition, so changes do not add up.
    TfliteModelDef def = lstm_def(c, w);
    k.change(&def);
    ModelUnderTest m(def, resolver);
    EXPECT_FALSE(m.ready());
    // The node line must follow the message directly, which ties the refusal to the LSTM node's
    // prepare stage.
    EXPECT_NE(m.messages().find(std::string(k.message) + "\nNode number 0 (LSTM) failed to prepare."),
              std::string::npos)
        << m.messages();
  }
}

}  // namespace
}  // namespace voxlet
