// voxlet model tflite MODEL.json OUT.tflite: assembles a TensorFlow Lite model
// file from a JSON description, then checks that the library's operator
// resolver accepts it (the result is printed; it does not change the status).
//
// MODEL.json:
//   {
//     "description": "text",                       optional
//     "version": 3,                                optional schema version
//     "tensors": [
//       {"name": "input", "shape": [1, 40]},       type FLOAT32 by default
//       {"name": "w", "shape": [2, 40], "data": [0.5, ...]},
//       {"name": "w8", "shape": [2, 40], "type": "INT8", "data": [12, -3, ...],
//        "scale": 0.01, "zero_point": 0},          scale/zero_point: number or list
//       {"name": "q", "shape": [2, 40], "type": "INT8", "quantize": [0.5, ...]},
//                                                  symmetric int8, scale max|v|/127
//       {"name": "state", "shape": [1, 64], "variable": true}
//     ],
//     "operators": [
//       {"op": "FULLY_CONNECTED", "version": 1, "inputs": ["input", "w", -1],
//        "outputs": ["out"], "options": {"fused_activation_function": "RELU"}},
//       {"custom": "Svdf3D", "inputs": [...], "outputs": [...],
//        "options": {"rank": 2, "fused_activation_function": "RELU"}}
//     ],
//     "inputs": ["input"], "outputs": ["out"]
//   }
// Tensors are referred to by name or index (-1: an omitted optional input).
// Built-in operators by name (FULLY_CONNECTED, LSTM, SOFTMAX, SVDF) or by
// code ("builtin_code": 9); their options are the file format's field names.
// A custom operator's options become a FlexBuffers map of its numbers,
// booleans and strings.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "compat/tflite/testing/tflite_writer.h"
#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"
#include "tools/command.h"
#include "tools/command_util.h"
#include "voxlet/nn/custom_op_resolver.h"

namespace voxlet {
namespace tool {
namespace {

using Json = nlohmann::json;

// Gives up on the description by throwing ToolError with "where: what". The readers extend where
// as they descend, which yields messages such as "m.json: tensors[4]: unknown key". Because of
// [[noreturn]], functions that return a value, such as activation_value and tensor_ref, can end in
// a call to it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ToolError{where + ": " + what};
}

// Callers test count() before at(): a failed at() throws std::out_of_range, which the
// Json::exception handlers in read_def do not catch.
const std::map<std::string, int8_t>& tensor_types() {
  static const std::map<std::string, int8_t> types = {
      {"FLOAT32", kTfliteFloat32}, {"INT32", kTfliteInt32}, {"UINT8", kTfliteUInt8},
      {"INT64", kTfliteInt64},     {"INT16", kTfliteInt16}, {"INT8", kTfliteInt8}};
  return types;
}

// Each code here has its own case in read_builtin_options. A name added without such a case would
// reach the default branch there, which refuses any options.
const std::map<std::string, int32_t>& builtin_codes() {
  static const std::map<std::string, int32_t> codes = {{"FULLY_CONNECTED", kTfliteFullyConnected},
                                                       {"LSTM", kTfliteLstm},
                                                       {"SOFTMAX", kTfliteSoftmax},
                                                       {"SVDF", kTfliteSvdf}};
  return codes;
}

// An integer is taken as the code itself, so 3 and "RELU6" give the same result. A value that is
// neither an integer nor a listed name ends in fail.
int8_t activation_value(const std::string& where, const Json& v) {
  static const std::map<std::string, int8_t> names = {
      {"NONE", 0}, {"RELU", 1}, {"RELU_N1_TO_1", 2}, {"RELU6", 3}, {"TANH", 4}, {"SIGN_BIT", 5}};
  if (v.is_number_integer()) return static_cast<int8_t>(v.get<int>());
  if (v.is_string() && names.count(v.get<std::string>())) return names.at(v.get<std::string>());
  fail(where, "unknown activation " + v.dump());
}

// Turns a JSON list into the little-endian bytes of a tensor buffer. T only supplies the number of
// bytes per value, while the accepted range comes from lo and hi, so the two must describe the
// same type. An empty list gives no bytes.
template <typename T>
std::vector<uint8_t> encode_integers(const std::string& where, const Json& data, int64_t lo,
                                     int64_t hi) {
  std::vector<uint8_t> bytes;
  for (const Json& v : data) {
    if (!v.is_number_integer()) fail(where, "integer expected, got " + v.dump());
    int64_t x = v.get<int64_t>();
    // The range is tested at full width, before bytes are cut off. Otherwise 1000 in an INT8
    // tensor would be stored as its low byte, 232, which reads back as -24.
    if (x < lo || x > hi) fail(where, std::to_string(x) + " is out of the type's range");
    // The unsigned copy keeps the two's complement pattern, so the shifts below work for negative
    // values too. As INT16, -3 becomes the bytes FD FF, lowest byte first.
    uint64_t bits = static_cast<uint64_t>(x);
    for (size_t b = 0; b < sizeof(T); ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
  }
  return bytes;
}

// Picks the encoding from the tensor's type, so read_tensor must have settled the type before
// calling this. FLOAT32 accepts any JSON number, including integers such as 1; the other types
// insist on integers.
std::vector<uint8_t> encode_data(const std::string& where, int8_t type, const Json& data) {
  if (!data.is_array()) fail(where, "\"data\" must be a list of numbers");
  switch (type) {
    case kTfliteFloat32: {
      std::vector<float> values;
      for (const Json& v : data) {
        if (!v.is_number()) fail(where, "number expected, got " + v.dump());
        values.push_back(v.get<float>());
      }
      return tflite_bytes(values);
    }
    case kTfliteInt8: return encode_integers<int8_t>(where, data, -128, 127);
    case kTfliteUInt8: return encode_integers<uint8_t>(where, data, 0, 255);
    case kTfliteInt16: return encode_integers<int16_t>(where, data, -32768, 32767);
    case kTfliteInt32: return encode_integers<int32_t>(where, data, INT32_MIN, INT32_MAX);
    // Of the types in tensor_types() only INT64 is left for this branch. A type added to that
    // table needs its own case above, or its values would be written eight bytes wide.
    default: return encode_integers<int64_t>(where, data, INT64_MIN, INT64_MAX);
  }
}

// Lets the description give one value or one per channel: 0.01 and [0.01] both yield a list of one
// element.
template <typename T>
std::vector<T> number_or_list(const std::string& where, const Json& v) {
  std::vector<T> out;
  if (v.is_number()) {
    out.push_back(v.get<T>());
  } else if (v.is_array()) {
    for (const Json& x : v) {
      if (!x.is_number()) fail(where, "number expected, got " + x.dump());
      out.push_back(x.get<T>());
    }
  } else {
    fail(where, "number or list expected");
  }
  return out;
}

// Refuses keys that are not listed, so a misspelled optional key is reported instead of silently
// leaving its default in place. A key newly read by one of the callers must also be added to its
// list here, or descriptions using it are rejected. The object test comes first because the
// callers go on to look up keys in the same value.
void check_keys(const std::string& where, const Json& object, std::vector<std::string> allowed) {
  if (!object.is_object()) fail(where, "object expected");
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool ok = false;
    for (const std::string& a : allowed) ok = ok || a == it.key();
    if (!ok) fail(where, "unknown key \"" + it.key() + "\"");
  }
}

// Builds one tensor from its JSON object. The type is resolved before the data, since it decides
// how "data" is encoded and whether "quantize" is allowed. A missing shape leaves the shape empty,
// which suits a tensor whose size is worked out when the interpreter allocates its tensors.
TfliteTensorDef read_tensor(const std::string& where, const Json& j) {
  check_keys(where, j, {"name", "shape", "type", "data", "quantize", "scale", "zero_point",
                        "quantized_dimension", "variable"});
  TfliteTensorDef t;
  t.name = j.value("name", std::string());
  if (j.contains("shape")) {
    for (const Json& d : j.at("shape")) {
      if (!d.is_number_integer()) fail(where + ".shape", "integers expected");
      t.shape.push_back(d.get<int32_t>());
    }
  }
  std::string type = j.value("type", std::string("FLOAT32"));
  if (!tensor_types().count(type)) fail(where + ".type", "unknown type " + type);
  t.type = tensor_types().at(type);
  t.is_variable = j.value("variable", false);
  // Both keys fill t.data, so only one may be given. With neither, the tensor carries no constant
  // values, as for inputs, computed tensors and variables.
  if (j.contains("data") && j.contains("quantize")) fail(where, "give \"data\" or \"quantize\", not both");
  if (j.contains("data")) t.data = encode_data(where + ".data", t.type, j.at("data"));
  if (j.contains("quantize")) {
    if (t.type != kTfliteInt8) fail(where, "\"quantize\" needs type INT8");
    float scale = 1.f;
    // The call returns the int8 values and stores the scale it chose in scale, so the quantization
    // fields must be set after it. By the max|v|/127 rule, a largest magnitude of 1.2 gives a
    // scale of about 0.00945. The zero point is 0 because the scheme is symmetric.
    t.data = tflite_bytes(tflite_quantize_symmetric(number_or_list<float>(where + ".quantize", j.at("quantize")), &scale));
    t.quantization.scale = {scale};
    t.quantization.zero_point = {0};
  }
  if (j.contains("scale")) {
    // A scale given next to "quantize" would replace the one the bytes were computed with, and the
    // stored integers would then stand for other values.
    if (j.contains("quantize")) fail(where, "\"quantize\" sets the scale itself");
    t.quantization.scale = number_or_list<float>(where + ".scale", j.at("scale"));
    // When no zero point is given, each scale gets a 0: scales [0.1, 0.2] come with zero points
    // [0, 0].
    t.quantization.zero_point = j.contains("zero_point")
                                    ? number_or_list<int64_t>(where + ".zero_point", j.at("zero_point"))
                                    : std::vector<int64_t>(t.quantization.scale.size(), 0);
  }
  t.quantization.quantized_dimension = j.value("quantized_dimension", 0);
  return t;
}

// Resolves one reference to a tensor index. Strings are looked up as names only, so "3" means a
// tensor called 3 and not the fourth tensor. The result of -1 is possible only when allow_omitted
// is set.
int32_t tensor_ref(const std::string& where, const Json& v, const std::map<std::string, int32_t>& names,
                   bool allow_omitted) {
  if (v.is_number_integer()) {
    int32_t index = v.get<int32_t>();
    if (index == -1 && allow_omitted) return -1;
    if (index < 0) fail(where, "negative tensor index");
    return index;  // the upper bound is checked by the caller
  }
  if (v.is_string() && names.count(v.get<std::string>())) return names.at(v.get<std::string>());
  fail(where, "no tensor " + v.dump());
}

// Keeps the order of the list, because operators tell their inputs apart by position. The element
// number goes into the error text, as in "operators[1].outputs[0]: no tensor".
std::vector<int32_t> tensor_refs(const std::string& where, const Json& list,
                                 const std::map<std::string, int32_t>& names, bool allow_omitted) {
  if (!list.is_array()) fail(where, "list of tensors expected");
  std::vector<int32_t> out;
  for (size_t i = 0; i < list.size(); ++i) {
    out.push_back(tensor_ref(where + "[" + std::to_string(i) + "]", list[i], names, allow_omitted));
  }
  return out;
}

// Fills op->options from the JSON fields of a built-in operator; op->builtin_code must be set
// already, as it selects the case. Each known case sets the options type, checks the keys and
// reads its own fields, then breaks to the shared fields at the end. Absent fields become 0 or
// false.
void read_builtin_options(const std::string& where, const Json& o, TfliteOperatorDef* op) {
  TfliteOptionsDef& s = op->options;
  switch (op->builtin_code) {
    case kTfliteFullyConnected:
      s.type = kTfliteFullyConnectedOptions;
      check_keys(where, o, {"fused_activation_function", "weights_format", "keep_num_dims",
                            "asymmetric_quantize_inputs"});
      if (o.contains("weights_format")) {
        const Json& f = o.at("weights_format");
        s.weights_format = f.is_string() ? (f.get<std::string>() == "SHUFFLED4x16INT8" ? 1 : 0)
                                         : f.get<int8_t>();
      }
      s.keep_num_dims = o.value("keep_num_dims", false);
      break;
    case kTfliteSoftmax:
      s.type = kTfliteSoftmaxOptions;
      check_keys(where, o, {"beta"});
      s.beta = o.value("beta", 0.f);
      break;
    case kTfliteSvdf:
      s.type = kTfliteSvdfOptions;
      check_keys(where, o, {"rank", "fused_activation_function", "asymmetric_quantize_inputs"});
      s.rank = o.value("rank", 0);
      break;
    case kTfliteLstm:
      s.type = kTfliteLstmOptions;
      check_keys(where, o, {"fused_activation_function", "cell_clip", "proj_clip", "kernel_type",
                            "asymmetric_quantize_inputs"});
      s.cell_clip = o.value("cell_clip", 0.f);
      s.proj_clip = o.value("proj_clip", 0.f);
      if (o.contains("kernel_type")) {
        const Json& k = o.at("kernel_type");
        s.kernel_type = k.is_string() ? (k.get<std::string>() == "BASIC" ? 1 : 0) : k.get<int8_t>();
      }
      break;
    default:
      // Without a field list for this code the options could not be encoded, so they are refused
      // rather than dropped. An absent or empty object passes and leaves op->options untouched.
      if (!o.empty()) fail(where, "options of builtin code " + std::to_string(op->builtin_code) + " are not known");
      return;
  }
  // Shared by the known operators. SOFTMAX comes through here as well, but its key check has
  // already refused both fields, so it keeps the default activation and gets false below.
  if (o.contains("fused_activation_function")) {
    s.fused_activation_function = activation_value(where + ".fused_activation_function",
                                                   o.at("fused_activation_function"));
  }
  s.asymmetric_quantize_inputs = o.value("asymmetric_quantize_inputs", false);
}

// Converts a flat JSON object into a FlexBuffers map, choosing each entry's type from its JSON
// type. Nested objects, lists and null are refused. Key names are not checked here, since a custom
// operator's options are known only to its kernel.
std::vector<uint8_t> custom_options(const std::string& where, const Json& o) {
  if (!o.is_object()) fail(where, "object expected");
  std::vector<FlexOption> options;
  for (auto it = o.begin(); it != o.end(); ++it) {
    const Json& v = it.value();
    if (v.is_boolean()) {
      options.push_back(FlexOption::boolean(it.key(), v.get<bool>()));
    } else if (v.is_number_integer()) {
      options.push_back(FlexOption::integer(it.key(), v.get<int64_t>()));
    } else if (v.is_number()) {
      options.push_back(FlexOption::real(it.key(), v.get<double>()));
    } else if (v.is_string()) {
      options.push_back(FlexOption::string(it.key(), v.get<std::string>()));
    } else {
      fail(where + "." + it.key(), "only numbers, booleans and strings are supported");
    }
  }
  return flexbuffer_map(options);
}

// Turns the description into a TfliteModelDef. Tensors are read first, so the name table is
// complete before any operator or model input refers to it, and operators may name tensors in any
// order. JSON errors are caught and rethrown as ToolError with the path in front, so the caller
// has one error type to handle.
TfliteModelDef read_def(const std::string& path) {
  const std::vector<uint8_t> text = read_file_bytes(path);
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw ToolError{path + ": " + e.what()};
  }
  // This second block covers text that parses but has the wrong form, such as a missing "tensors"
  // key or a number where a string is needed. Errors raised through fail pass it unchanged, with
  // their more exact position.
  try {
    check_keys(path, j, {"description", "version", "tensors", "operators", "inputs", "outputs"});
    TfliteModelDef def;
    def.description = j.value("description", std::string());
    def.version = j.value("version", 3u);
    std::map<std::string, int32_t> names;
    // The one top-level key that must be present: at() throws when it is missing, while the others
    // fall back to defaults or empty lists.
    const Json& tensors = j.at("tensors");
    for (size_t i = 0; i < tensors.size(); ++i) {
      def.tensors.push_back(read_tensor(path + ": tensors[" + std::to_string(i) + "]", tensors[i]));
      // This refers into def.tensors and is valid only until the next push_back, so it is not kept
      // beyond this iteration.
      const std::string& name = def.tensors.back().name;
      // emplace reports false when the name is taken, which would make references ambiguous.
      // Unnamed tensors may repeat, as they can be reached by index only.
      if (!name.empty() && !names.emplace(name, static_cast<int32_t>(i)).second) {
        fail(path + ": tensors[" + std::to_string(i) + "]", "a second tensor named " + name);
      }
    }
    // Indices may be used as well as names; bound them here.
    auto bounded = [&](const std::string& where, std::vector<int32_t> refs) {
      for (int32_t r : refs) {
        // Only the upper bound is tested, so the -1 of an omitted input passes; tensor_ref has
        // already refused other negative values. With 8 tensors, 7 is accepted and 8 is not.
        if (r >= static_cast<int32_t>(def.tensors.size())) fail(where, "tensor index out of range");
      }
      return refs;
    };
    if (j.contains("operators")) {
      const Json& ops = j.at("operators");
      for (size_t i = 0; i < ops.size(); ++i) {
        const std::string where = path + ": operators[" + std::to_string(i) + "]";
        const Json& o = ops[i];
        check_keys(where, o, {"op", "builtin_code", "custom", "version", "inputs", "outputs", "options"});
        TfliteOperatorDef op;
        // The keys are tried in the order "custom", "op", "builtin_code", and the first one
        // present decides the operator.
        if (o.contains("custom")) {
          op.builtin_code = kTfliteCustom;
          op.custom_code = o.at("custom").get<std::string>();
          if (o.contains("options")) op.custom_options = custom_options(where + ".options", o.at("options"));
        } else {
          if (o.contains("op")) {
            std::string name = o.at("op").get<std::string>();
            if (!builtin_codes().count(name)) fail(where, "unknown operator " + name + " (use \"builtin_code\" or \"custom\")");
            op.builtin_code = builtin_codes().at(name);
          } else if (o.contains("builtin_code")) {
            op.builtin_code = o.at("builtin_code").get<int32_t>();
          } else {
            fail(where, "\"op\", \"builtin_code\" or \"custom\" expected");
          }
          // Missing options are passed as an empty object, so the options type of a known operator
          // is still set and its fields get their defaults.
          read_builtin_options(where + ".options", o.value("options", Json::object()), &op);
        }
        op.version = o.value("version", 1);
        // Operator inputs are the only references that may be -1. Operator outputs and the model's
        // own inputs and outputs must name a real tensor.
        op.inputs = bounded(where, tensor_refs(where + ".inputs", o.value("inputs", Json::array()), names, true));
        op.outputs = bounded(where, tensor_refs(where + ".outputs", o.value("outputs", Json::array()), names, false));
        def.operators.push_back(op);
      }
    }
    def.inputs = bounded(path, tensor_refs(path + ": inputs", j.value("inputs", Json::array()), names, false));
    def.outputs = bounded(path, tensor_refs(path + ": outputs", j.value("outputs", Json::array()), names, false));
    return def;
  } catch (const Json::exception& e) {
    throw ToolError{path + ": " + e.what()};
  }
}

// Collects the runtime's messages for the summary.
class Messages : public tflite::ErrorReporter {
 public:
  // Appends one message as an indented line ending in a newline. run_tflite depends on this layout
  // when it strips the spaces and cuts at the newline to quote the first message. Messages longer
  // than 1023 characters are cut to fit the buffer, while the returned count is the full length.
  int Report(const char* format, va_list args) override {
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, args);
    text += "  ";
    text += line;
    if (text.back() != '\n') text += "\n";
    return n;
  }
  std::string text;
};

// Writes the model, but only one the library can run unless `force` is set.
void run_tflite(const std::string& json_path, const std::string& out_path, bool force) {
  // The model is built and tried in memory before the output file is touched, so a bad description
  // or a refused model leaves an existing file at out_path as it was.
  TfliteModelDef def = read_def(json_path);
  std::vector<uint8_t> bytes = tflite_model_write(def);

  // BuildFromBuffer works on this memory without copying it, so the buffer is declared before the
  // model and interpreter and is destroyed after them.
  AlignedBytes aligned(bytes);
  Messages messages;
  auto model = tflite::FlatBufferModel::BuildFromBuffer(aligned.data(), aligned.size(), &messages);
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (model != nullptr) {
    HotwordSpeakerIdCustomOpResolver resolver;
    // Building the interpreter looks up the operators in the resolver, and AllocateTensors then
    // lets the kernels check their inputs and work out tensor sizes. A model can pass the first
    // step and still fail the second, so both are needed.
    if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
        interpreter->AllocateTensors() != kTfLiteOk) {
      // A failed allocation leaves an interpreter object behind. Dropping it makes a null pointer
      // the single sign of failure for the code below, which also covers a model that could not be
      // built.
      interpreter.reset();
    }
  }
  if (interpreter == nullptr && !force) {
    // Only the first message goes into the error: "  Failed to initialize kernel.\n" becomes
    // "Failed to initialize kernel." in parentheses. With no message the parentheses are left out.
    std::string first = messages.text;
    while (!first.empty() && first[0] == ' ') first.erase(0, 1);
    first = first.substr(0, first.find('\n'));
    throw ToolError{json_path + ": the library cannot run this model" +
                    (first.empty() ? std::string() : " (" + first + ")") +
                    "; nothing written (--force writes it anyway)"};
  }
  write_file_bytes(out_path, bytes.data(), bytes.size());
  printf("wrote %s: %zu bytes, %zu tensors, %zu operators\n", out_path.c_str(), bytes.size(),
         def.tensors.size(), def.operators.size());
  // Reached without an interpreter only under --force. The return is a normal one, so a forced
  // write counts as success, and the full list of messages is printed instead of just the first.
  if (interpreter == nullptr) {
    printf("the library cannot run it (written because of --force):\n%s", messages.text.c_str());
    return;
  }
  printf("the library can run it:");
  // The tensor sizes are known here because AllocateTensors has succeeded, including those of
  // tensors described without a shape.
  for (int index : interpreter->inputs()) {
    const TfLiteTensor* t = interpreter->tensor(index);
    printf(" input \"%s\" (%zu values)", t->name, t->bytes / 4);
  }
  for (int index : interpreter->outputs()) {
    const TfLiteTensor* t = interpreter->tensor(index);
    printf(" output \"%s\" (%zu values)", t->name, t->bytes / 4);
  }
  printf("\n");
}

// Registers the command with the parser and returns; run_tflite runs later, from the callback. The
// name depends on the place: "tflite" below "model", or "tflite-build" at the top level.
void add_tflite_command(CLI::App& app) {
  // A subcommand of "model" when that command exists, else of its own.
  CLI::App* parent = nullptr;
  // CLI11 reports a missing subcommand by throwing, so the exception is the test for whether
  // "model" exists.
  try {
    parent = app.get_subcommand("model");
  } catch (const CLI::OptionNotFound&) {
    parent = nullptr;
  }
  struct Options {
    std::string first, second;
    bool force = false;
  };
  // The parser stores references to these fields and writes to them after this function has
  // returned. The callback's copy of the shared pointer keeps them alive until then.
  auto paths = std::make_shared<Options>();
  CLI::App* tflite = parent != nullptr
                         ? parent->add_subcommand("tflite", "Write a TensorFlow Lite model from its JSON description")
                         : app.add_subcommand("tflite-build", "Write a TensorFlow Lite model from its JSON description");
  tflite->add_option("MODEL.json", paths->first, "JSON description of the model")->required();
  tflite->add_option("OUT", paths->second, "output .tflite file")->required();
  tflite->add_flag("--force", paths->force, "write the model even if the library cannot run it");
  tflite->footer(
      "MODEL.json is an object with \"tensors\" (name, shape, type FLOAT32/INT8/UINT8/INT16/INT32/INT64,\n"
      "data or quantize (floats to symmetric INT8), scale, zero_point, variable), \"operators\"\n"
      "({\"op\": FULLY_CONNECTED|LSTM|SOFTMAX|SVDF or \"builtin_code\": N or \"custom\": name,\n"
      "\"version\", \"inputs\", \"outputs\" (tensor names or indices, -1 = omitted), \"options\"}),\n"
      "\"inputs\", \"outputs\" and optionally \"description\" and \"version\". Built-in options use the\n"
      "file format's field names; a custom operator's options become a FlexBuffers map.\n");
  // Runs after parsing, when the paths and the flag have been filled in. Capturing by value is
  // what holds the options; a reference to the local pointer would dangle.
  tflite->callback([paths] { run_tflite(paths->first, paths->second, paths->force); });
}

// After "model" (order 50), so that it can attach there.
static Registrar registrar(51, add_tflite_command);

}  // namespace
}  // namespace tool
}  // namespace voxlet
