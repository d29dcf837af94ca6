// Networks of model type 2: a TensorFlow Lite model carried in the
// configuration's external_model, run behind the engine's data/state/evaluate
// interface (the seam of tflite_network.h).
//
// Data. The model is built in place from the configuration's bytes (verified
// first; they stay in the loaded model buffer and outlive the model) and kept
// in the TfliteModelWrapper. A temporary interpreter, built and discarded at
// creation, describes the model's boundary:
//   layers[0].input_dimension   elements of input tensor 0
//   layers[1].output_dimension  elements of output tensor 0 (m)
//   auxiliary output            the first output tensor whose name begins
//                               with "aux_output_layer" (k elements)
//   main output                 output tensor 1 when there is an auxiliary
//                               output, else output tensor 0
// Every one of these tensors must be float32. With an auxiliary output, the
// main values come from output tensor 1 but their count from output tensor 0;
// the model must give both the count of the configuration's layer 1
// output_dimension, or it is refused (an auxiliary output that is itself
// output tensor 1 would be read twice, and is refused too).
//
// State. Each state owns an interpreter of the model, built with the
// library's operator resolver and its tensors allocated; the engine sizes the
// scores for m + k outputs. The resolver is kept with the interpreter and
// released with it.
//
// Evaluation (no allocation; the interpreter's tensors were planned when they
// were allocated):
//   input tensor 0 [i]    = float(feature[i]) / float(layers[0].output_scale)
//   invoke (its status is not checked: a failed invocation leaves whatever
//   the output tensors hold)
//   last_layer_output[i]     = sat(aux[i] * model_output_scale),  i < k
//   last_layer_output[k + i] = sat(main[i] * model_output_scale), i < m
// where sat truncates toward zero and saturates to int32 (NaN gives 0).
//
// What the model and the interpreters hold lies outside the arena (the arena
// runs no destructors): tflite_network_data_release and
// tflite_network_state_release free it.
#define VOXLET_UNIT "voxlet/nn/tflite_network"
#include "voxlet/nn/tflite_network.h"

#include <cstring>
#include <memory>
#include <new>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"
#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/nn/custom_op_resolver.h"

namespace voxlet {

struct TfliteModelWrapper {
  tflite::FlatBufferModel* model;  // owned; built in place from external_model
  int32_t aux_output;              // position in outputs() of the auxiliary output, or -1
  int32_t aux_count;               // its elements (0 without one)
  int32_t main_output;             // position in outputs() of the main values
};

struct TfliteInterpreterWrapper {
  tflite::Interpreter* interpreter;            // owned, tensors allocated
  HotwordSpeakerIdCustomOpResolver* resolver;  // owned, released after the interpreter
};

namespace {

// Output tensors whose name begins with this carry auxiliary outputs.
constexpr char kAuxOutputPrefix[] = "aux_output_layer";

// Bound of every boundary tensor's element count: far above any speech model,
// it keeps the counts and their sum well inside int32 and the score arrays
// allocatable.
constexpr size_t kMaxBoundaryElements = size_t{1} << 24;

// The boundary of a model as one of its interpreters shows it.
struct Boundary {
  int32_t input_count;  // elements of input tensor 0
  int32_t main_count;   // elements of output tensor 0
  int32_t aux_output;   // position in outputs(), -1 without one
  int32_t aux_count;
  int32_t main_output;  // position in outputs() of the main values
  int32_t main_values;  // elements of that tensor
};

// An interpreter and the resolver it was built with.
struct Built {
  std::unique_ptr<HotwordSpeakerIdCustomOpResolver> resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
};

bool has_aux_prefix(const char* name) {
  return name != nullptr && strncmp(name, kAuxOutputPrefix, sizeof kAuxOutputPrefix - 1) == 0;
}

// Builds an interpreter of `model` with the library's resolver and allocates
// its tensors. Logs and gives false when any step fails.
bool build_interpreter(const tflite::FlatBufferModel& model, Built* built) {
  built->resolver.reset(new (std::nothrow) HotwordSpeakerIdCustomOpResolver());
  if (built->resolver == nullptr) {
    log_message("No memory for the TensorFlow Lite operator resolver.\n");
    return false;
  }
  if (tflite::InterpreterBuilder(model, *built->resolver)(&built->interpreter) != kTfLiteOk ||
      built->interpreter == nullptr) {
    built->interpreter.reset();
    log_message("No TensorFlow Lite interpreter could be built for the model.\n");
    return false;
  }
  if (built->interpreter->AllocateTensors() != kTfLiteOk) {
    built->interpreter.reset();
    log_message("The TensorFlow Lite model's tensors could not be allocated.\n");
    return false;
  }
  return true;
}

// Elements of a float32 tensor whose data the typed accessor gave (bytes / 4),
// or -1 after logging when it is beyond the engine's bound.
int32_t float_elements(const TfLiteTensor* t, const char* role, int position) {
  const size_t count = t->bytes / sizeof(float);
  if (count > kMaxBoundaryElements) {
    log_message("The TensorFlow Lite model's %s tensor %d holds %lu values, more than %lu.\n", role,
                position, static_cast<unsigned long>(count),
                static_cast<unsigned long>(kMaxBoundaryElements));
    return -1;
  }
  return static_cast<int32_t>(count);
}

// The float32 output tensor at `position` of outputs(), or null after logging.
const TfLiteTensor* float_output(tflite::Interpreter* interpreter, size_t position) {
  if (position < interpreter->outputs().size() &&
      interpreter->typed_output_tensor<float>(static_cast<int>(position)) != nullptr) {
    return interpreter->tensor(interpreter->outputs()[position]);
  }
  log_message("The TensorFlow Lite model's output tensor %d is missing or not float32.\n",
              static_cast<int>(position));
  return nullptr;
}

// Reads the boundary of the model from one of its interpreters; false after
// logging when the model does not fit the engine. `configured_outputs` is the
// configuration's layer 1 output_dimension.
bool describe_boundary(tflite::Interpreter* interpreter, int32_t configured_outputs, Boundary* b) {
  // typed_input_tensor does not check the position itself.
  if (interpreter->inputs().empty() || interpreter->typed_input_tensor<float>(0) == nullptr) {
    log_message("The TensorFlow Lite model's input tensor 0 is missing or not float32.\n");
    return false;
  }
  b->input_count = float_elements(interpreter->tensor(interpreter->inputs()[0]), "input", 0);
  if (b->input_count < 0) return false;

  const TfLiteTensor* first = float_output(interpreter, 0);
  if (first == nullptr) return false;
  b->main_count = float_elements(first, "output", 0);
  if (b->main_count < 0) return false;

  b->aux_output = -1;
  b->aux_count = 0;
  const size_t outputs = interpreter->outputs().size();
  for (size_t i = 0; i < outputs; ++i) {
    const TfLiteTensor* t = interpreter->tensor(interpreter->outputs()[i]);
    if (t != nullptr && has_aux_prefix(t->name)) {
      const TfLiteTensor* aux = float_output(interpreter, i);
      if (aux == nullptr) return false;
      b->aux_output = static_cast<int32_t>(i);
      b->aux_count = float_elements(aux, "output", static_cast<int>(i));
      if (b->aux_count < 0) return false;
      break;
    }
  }
  if (b->aux_output < 0) {
    b->main_output = 0;
    b->main_values = b->main_count;
    return true;
  }

  b->main_output = 1;
  if (b->aux_output == 1) {
    log_message(
        "The TensorFlow Lite model's auxiliary output is its output tensor 1, where the main "
        "outputs are read.\n");
    return false;
  }
  const TfLiteTensor* main = float_output(interpreter, 1);
  if (main == nullptr) return false;
  b->main_values = float_elements(main, "output", 1);
  if (b->main_values < 0) return false;
  if (b->main_count != configured_outputs || b->main_values != configured_outputs) {
    log_message(
        "The TensorFlow Lite model's output tensors 0 and 1 hold %d and %d values, but its "
        "configuration has %d outputs.\n",
        b->main_count, b->main_values, configured_outputs);
    return false;
  }
  return true;
}

}  // namespace

bool tflite_network_data_alloc(const NeuralNetConfig* config, NeuralNetData* data, Arena* arena) {
  data->tflite_model_wrapper = nullptr;
  if (config->external_model == nullptr || config->external_model_size <= 0) {
    log_message("The TensorFlow Lite network has no model (external_model_size %d).\n",
                config->external_model_size);
    return false;
  }
  if (data->layers[0].output_scale == 0) {
    log_message("The TensorFlow Lite network's input scale (layer 0 output_scale) is 0.\n");
    return false;
  }
  // TensorFlow Lite's default error reporter receives the model's own
  // diagnostics.
  std::unique_ptr<tflite::FlatBufferModel> model =
      tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
          reinterpret_cast<const char*>(config->external_model),
          static_cast<size_t>(config->external_model_size));
  if (model == nullptr) {
    log_message("The TensorFlow Lite model (%d bytes) could not be read.\n",
                config->external_model_size);
    return false;
  }

  // A temporary interpreter describes the boundary.
  Boundary b;
  {
    Built built;
    if (!build_interpreter(*model, &built)) return false;
    if (!describe_boundary(built.interpreter.get(), config->layers[1].output_dimension, &b)) {
      return false;
    }
  }

  TfliteModelWrapper* wrapper = arena_new<TfliteModelWrapper>(arena);
  if (wrapper == nullptr) return false;
  wrapper->aux_output = b.aux_output;
  wrapper->aux_count = b.aux_count;
  wrapper->main_output = b.main_output;
  wrapper->model = model.release();
  data->tflite_model_wrapper = wrapper;
  data->layers[0].input_dimension = b.input_count;
  data->layers[1].output_dimension = b.main_count;
  return true;
}

int32_t tflite_network_state_alloc(const NeuralNetData* data, NeuralNetState* state, Arena* arena) {
  state->tflite_interpreter_wrapper = nullptr;
  const TfliteModelWrapper* model = data->tflite_model_wrapper;
  if (model == nullptr || model->model == nullptr) {
    log_message("The TensorFlow Lite network has no model.\n");
    return -1;
  }
  Built built;
  if (!build_interpreter(*model->model, &built)) return -1;
  // Every interpreter of one model has the boundary the data recorded; a
  // different one would make the evaluation read outside its tensors.
  Boundary b;
  if (!describe_boundary(built.interpreter.get(), data->layers[1].output_dimension, &b)) {
    return -1;
  }
  if (b.input_count != data->layers[0].input_dimension ||
      b.main_count != data->layers[1].output_dimension || b.aux_output != model->aux_output ||
      b.aux_count != model->aux_count || b.main_output != model->main_output ||
      b.main_values < b.main_count) {
    log_message("The TensorFlow Lite interpreter does not match its model's boundary.\n");
    return -1;
  }

  TfliteInterpreterWrapper* wrapper = arena_new<TfliteInterpreterWrapper>(arena);
  if (wrapper == nullptr) return -1;
  wrapper->interpreter = built.interpreter.release();
  wrapper->resolver = built.resolver.release();
  state->tflite_interpreter_wrapper = wrapper;
  // Both below 2^24 (describe_boundary).
  return b.main_count + b.aux_count;
}

void tflite_network_state_reset(NeuralNetState* state) {
  TfliteInterpreterWrapper* wrapper = state->tflite_interpreter_wrapper;
  if (wrapper == nullptr || wrapper->interpreter == nullptr) return;
  const TfLiteStatus status = wrapper->interpreter->ResetVariableTensors();
  static_cast<void>(status);  // only fails for tensors without memory, which hold nothing
}

void tflite_network_evaluate(const int16_t* input, const NeuralNetData* data,
                             NeuralNetState* state) {
  tflite::Interpreter* interpreter = state->tflite_interpreter_wrapper->interpreter;
  const TfliteModelWrapper* model = data->tflite_model_wrapper;

  float* in = interpreter->typed_input_tensor<float>(0);
  if (in != nullptr) {
    const float divisor = static_cast<float>(data->layers[0].output_scale);
    const int32_t n = data->layers[0].input_dimension;
    for (int32_t i = 0; i < n; ++i) in[i] = static_cast<float>(input[i]) / divisor;
  }
  const TfLiteStatus status = interpreter->Invoke();
  static_cast<void>(status);  // a failed invocation leaves the outputs as they are

  const float scale = data->model_output_scale;
  int32_t* out = state->last_layer_output;
  if (model->aux_output >= 0) {
    const float* aux = interpreter->typed_output_tensor<float>(model->aux_output);
    if (aux != nullptr) {
      for (int32_t i = 0; i < model->aux_count; ++i) {
        out[i] = trunc_float_to_i32_saturating(aux[i] * scale);
      }
    }
    out += model->aux_count;
  }
  const float* main = interpreter->typed_output_tensor<float>(model->main_output);
  if (main != nullptr) {
    const int32_t m = data->layers[1].output_dimension;
    for (int32_t i = 0; i < m; ++i) out[i] = trunc_float_to_i32_saturating(main[i] * scale);
  }
}

void tflite_network_data_release(NeuralNetData* data) {
  TfliteModelWrapper* wrapper = data != nullptr ? data->tflite_model_wrapper : nullptr;
  if (wrapper == nullptr) return;
  delete wrapper->model;
  wrapper->model = nullptr;
}

void tflite_network_state_release(NeuralNetState* state) {
  TfliteInterpreterWrapper* wrapper =
      state != nullptr ? state->tflite_interpreter_wrapper : nullptr;
  if (wrapper == nullptr) return;
  delete wrapper->interpreter;
  wrapper->interpreter = nullptr;
  delete wrapper->resolver;
  wrapper->resolver = nullptr;
}

}  // namespace voxlet
