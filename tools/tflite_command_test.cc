// Runs the real voxlet binary: voxlet model tflite JSON.json OUT.tflite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "voxlet/nn/custom_op_resolver.h"

namespace voxlet {
namespace tool {
namespace {

// The process id keeps test processes running at the same time from using each other's files.
std::string temp_path(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/voxlet_tflite_test_" + std::to_string(getpid()) +
         "_" + name;
}

// Standard error is merged into the output, so a test can look for the summary and for error
// messages in one string. The result is -1 when the shell could not be started or was ended by a
// signal.
int run(const std::string& args, std::string* output) {
  std::string cmd = std::string(VOXLET_TOOL_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  output->clear();
  while (fgets(buf, sizeof buf, p) != nullptr) *output += buf;
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binary mode keeps the model's bytes unchanged. A file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// input [1, 4] -> Svdf3D (2 channels of 2 inputs, 2 filters, memory 3, rank 2,
// int8 weights) -> FULLY_CONNECTED [3, 2] -> SOFTMAX.
const char* kModelJson = R"({
  "description": "tiny hotword model",
  "tensors": [
    {"name": "input", "shape": [1, 4]},
    {"name": "weights_feature", "shape": [2, 2, 2], "type": "INT8", "data": [10, 20, 30, 40, 50, 60, 70, 80], "scale": 0.01},
    {"name": "weights_time", "shape": [2, 2, 3], "type": "INT8", "quantize": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2]},
    {"name": "state", "shape": [2, 1, 6], "variable": true},
    {"name": "svdf"},
    {"name": "dense", "shape": [3, 2], "data": [1, 2, 3, 4, 5, 6]},
    {"name": "logits"},
    {"name": "scores"}
  ],
  "operators": [
    {"custom": "Svdf3D", "inputs": ["input", "weights_feature", "weights_time", -1, "state"],
     "outputs": ["svdf"], "options": {"rank": 2, "fused_activation_function": "RELU"}},
    {"op": "FULLY_CONNECTED", "inputs": ["svdf", "dense"], "outputs": ["logits"]},
    {"op": "SOFTMAX", "inputs": ["logits"], "outputs": ["scores"], "options": {"beta": 1.0}}
  ],
  "inputs": ["input"],
  "outputs": ["scores"]
})";

// The stream is flushed and closed on return, so the text is on disk before the binary is started
// on it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Follows a valid description all the way: the command writes it, the summary is checked, and the
// file is then loaded and run in this process with the same resolver.
TEST(TfliteCommandTest, WritesAModelTheLibraryRuns) {
  const std::string def = temp_path("def.json");
  const std::string model = temp_path("model.tflite");
  write_text(def, kModelJson);
  std::string out;
  ASSERT_EQ(run("model tflite " + def + " " + model, &out), 0) << out;
  // The 4 comes from the input shape [1, 4]. The 3 is not in the description: "scores" has no
  // shape, and its size follows from the three rows of "dense".
  EXPECT_NE(out.find("the library can run it: input \"input\" (4 values) output \"scores\" (3 values)"),
            std::string::npos)
      << out;
  HotwordSpeakerIdCustomOpResolver resolver;
  ModelUnderTest m(read_bytes(model), resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  // Tensor indices follow the order of the description, so 1 is "weights_feature". This checks
  // that the INT8 type and the scale survive the trip through the file.
  const TfLiteTensor* w = m.interpreter()->tensor(1);
  EXPECT_EQ(w->type, kTfLiteInt8);
  EXPECT_EQ(w->params.scale, 0.01f);
  std::vector<float> scores = m.run({1.f, -0.5f, 0.25f, 2.f});
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_NEAR(scores[0] + scores[1] + scores[2], 1.f, 1e-6);
  // RELU makes both svdf values at least 0. The rows of "dense" run from [1, 2] to [5, 6], so the
  // last logit exceeds the first by 4 times their sum.
  EXPECT_GT(scores[2], scores[0]);  // positive features favour the largest weights
  unlink(def.c_str());
  unlink(model.c_str());
}

TEST(TfliteCommandTest, ReportsWhatTheLibraryRefuses) {
  std::string text = kModelJson;
  // The first "RELU" belongs to Svdf3D, and the 6 counts its quotes. TANH is a valid activation
  // name to the reader, so the refusal comes from the kernel and tests the library check, not the
  // parsing.
  text.replace(text.find("\"RELU\""), 6, "\"TANH\"");
  const std::string def = temp_path("tanh.json");
  const std::string model = temp_path("tanh.tflite");
  write_text(def, text);
  std::string out;
  // Refused, nothing written...
  ASSERT_EQ(run("model tflite " + def + " " + model, &out), 1) << out;
  EXPECT_NE(out.find("the library cannot run this model (Failed to initialize kernel.); nothing written"),
            std::string::npos)
      << out;
  // A non-zero result means the file does not exist.
  EXPECT_NE(access(model.c_str(), F_OK), 0);
  // ... unless forced.
  ASSERT_EQ(run("model tflite " + def + " " + model + " --force", &out), 0) << out;
  // The forced run prints the messages as collected, with indent and newline, where the refusal
  // quotes just the first one in parentheses.
  EXPECT_NE(out.find("the library cannot run it (written because of --force):\n  Failed to initialize kernel.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(access(model.c_str(), F_OK), 0);
  unlink(def.c_str());
  unlink(model.c_str());
}

// Each case changes one place in the valid description and expects status 1 and a message that
// gives the exact position. The text in from must occur in kModelJson, as replace throws when find
// returns npos; the first occurrence is the one changed.
TEST(TfliteCommandTest, RefusesBadDescriptions) {
  struct Case {
    std::string from, to, message;
  };
  const Case cases[] = {
      {"\"name\": \"svdf\"", "\"name\": \"svdf\", \"colour\": 1", "tensors[4]: unknown key \"colour\""},
      {"\"outputs\": [\"logits\"]", "\"outputs\": [\"logit\"]", "operators[1].outputs[0]: no tensor \"logit\""},
      {"[10, 20, 30", "[1000, 20, 30", "tensors[1].data: 1000 is out of the type's range"},
      {"\"op\": \"SOFTMAX\"", "\"op\": \"SOFTMIN\"", "operators[2]: unknown operator SOFTMIN"},
      {"\"beta\": 1.0", "\"gamma\": 1.0", "operators[2].options: unknown key \"gamma\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string text = kModelJson;
    text.replace(text.find(c.from), c.from.size(), c.to);
    const std::string def = temp_path("bad.json");
    write_text(def, text);
    std::string out;
    // EXPECT lets the loop go on to the cleanup and the remaining cases after a failure.
    EXPECT_EQ(run("model tflite " + def + " " + temp_path("bad.tflite"), &out), 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    unlink(def.c_str());
  }
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
