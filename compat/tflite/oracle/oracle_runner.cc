// tflite_oracle_runner MODEL.tflite STEPS INPUTS.f32 OUTPUTS.f32
//
// Runs a TensorFlow Lite model through the interpreter this build links (the
// compact runtime, or the system's), with the library's operator resolver,
// for the oracle test (oracle_test.py), which runs the same inputs through
// the reference interpreter and compares.
//
// INPUTS.f32 holds STEPS invocations' inputs as little-endian float32: per
// step every input tensor in the order of Interpreter::inputs(), each in full.
// OUTPUTS.f32 receives, per step, every output tensor in the order of
// Interpreter::outputs(). Variable tensors (streaming memories) carry over
// from one step to the next. Standard output lists the tensors, one line
// each: "input|output <index> <name> <dim>x<dim>...". A model the runtime
// refuses ends the program with status 1 after the interpreter's messages on
// standard error; a usage or file error gives status 2.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "compat/tflite/testing/tflite_writer.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"
#include "voxlet/nn/custom_op_resolver.h"

namespace {

bool read_file(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

size_t element_count(const TfLiteTensor* t) {
  size_t n = 1;
  for (int d = 0; d < t->dims->size; ++d) n *= static_cast<size_t>(t->dims->data[d]);
  return n;
}

void describe(const char* kind, int index, const TfLiteTensor* t) {
  printf("%s %d %s ", kind, index, t->name != nullptr && t->name[0] != '\0' ? t->name : "-");
  for (int d = 0; d < t->dims->size; ++d) printf("%s%d", d > 0 ? "x" : "", t->dims->data[d]);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: tflite_oracle_runner MODEL.tflite STEPS INPUTS.f32 OUTPUTS.f32\n");
    return 2;
  }
  const int steps = atoi(argv[2]);
  std::vector<uint8_t> file;
  std::vector<uint8_t> inputs;
  if (steps <= 0 || !read_file(argv[1], &file) || !read_file(argv[3], &inputs)) {
    fprintf(stderr, "tflite_oracle_runner: cannot read %s or %s (or STEPS is not positive)\n",
            argv[1], argv[3]);
    return 2;
  }
  const voxlet::AlignedBytes model_bytes(file);
  auto model = tflite::FlatBufferModel::BuildFromBuffer(model_bytes.data(), model_bytes.size());
  if (model == nullptr) return 1;
  voxlet::HotwordSpeakerIdCustomOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter == nullptr || interpreter->AllocateTensors() != kTfLiteOk) {
    return 1;
  }

  size_t step_floats = 0;
  for (int i : interpreter->inputs()) {
    const TfLiteTensor* t = interpreter->tensor(i);
    if (t->type != kTfLiteFloat32) {
      fprintf(stderr, "tflite_oracle_runner: input %d is not FLOAT32\n", i);
      return 2;
    }
    describe("input", i, t);
    step_floats += element_count(t);
  }
  for (int i : interpreter->outputs()) {
    const TfLiteTensor* t = interpreter->tensor(i);
    if (t->type != kTfLiteFloat32) {
      fprintf(stderr, "tflite_oracle_runner: output %d is not FLOAT32\n", i);
      return 2;
    }
    describe("output", i, t);
  }
  fflush(stdout);
  if (inputs.size() != static_cast<size_t>(steps) * step_floats * sizeof(float)) {
    fprintf(stderr, "tflite_oracle_runner: %s holds %zu bytes, %d steps need %zu\n", argv[3],
            inputs.size(), steps, static_cast<size_t>(steps) * step_floats * sizeof(float));
    return 2;
  }

  std::vector<uint8_t> outputs;
  const uint8_t* next = inputs.data();
  for (int s = 0; s < steps; ++s) {
    for (int i : interpreter->inputs()) {
      TfLiteTensor* t = interpreter->tensor(i);
      if (t->bytes > 0) memcpy(t->data.raw, next, t->bytes);
      next += t->bytes;
    }
    if (interpreter->Invoke() != kTfLiteOk) return 1;
    for (int i : interpreter->outputs()) {
      const TfLiteTensor* t = interpreter->tensor(i);
      const auto* bytes = reinterpret_cast<const uint8_t*>(t->data.raw_const);
      if (t->bytes > 0) outputs.insert(outputs.end(), bytes, bytes + t->bytes);
    }
  }
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(outputs.data()),
            static_cast<std::streamsize>(outputs.size()));
  if (!out) {
    fprintf(stderr, "tflite_oracle_runner: cannot write %s\n", argv[4]);
    return 2;
  }
  return 0;
}
