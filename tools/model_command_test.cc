// Runs the real voxlet binary: voxlet model build / dump / check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/testing/tool_runner.h"
#include "voxlet/structs/echo_canceller_configs.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace tool {
namespace {

using Json = nlohmann::ordered_json;

// A file that cannot be opened leaves the stream failed, so the iterators meet at once and the
// result is an empty vector. A missing output then shows up as a byte mismatch in the comparison.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Passing null for the error stream drops it, since a message mixed into the output would break
// the JSON parse. It uses EXPECT and not ASSERT because gtest's ASSERT macros only work in
// functions returning void. Omitting --type leaves the tool to find the file's type itself.
Json dump(const std::string& path) {
  std::string out;
  EXPECT_EQ(run_tool("model dump " + path, &out, nullptr), 0) << out;
  return Json::parse(out);
}

// Files of the library's own writer: every field of a zeroed record.
template <typename T>
std::vector<uint8_t> written(const T& record) {
  // The size is computed first so that the buffer and the sink's limit are exactly as long as the
  // record needs; write_struct must then report 1.
  uint32_t size = serialized_size(&record, 0);
  std::vector<uint8_t> bytes(size);
  ByteSink sink = byte_sink(bytes.data(), size);
  EXPECT_EQ(write_struct(&record, &sink), 1);
  return bytes;
}

TEST(ModelCommandTest, SpeakerModelFromJsonIsTheWorkedExample) {
  std::string description = temp_path("sm.json"), out = temp_path("sm.bin"), text;
  write_text(description, R"({"type": "DeepVerifierSpeakerModel", "value": {
      "verifier_id": 72623859790382856, "magnitude": 48879, "train_count": -3,
      "activations": [1, -2, 3, -4, 5], "dvector_type": 2}})");
  ASSERT_EQ(run_tool("model build " + description + " " + out, &text), 0) << text;
  // Numbers are stored low byte first. The verifier_id is 0x0102030405060708 and appears as 8 down
  // to 1, magnitude 48879 is 0xBEEF and appears as EF BE, and train_count -3 becomes FD FF FF FF.
  // The description gives no activations_size, so the builder has to take the 5 from the list's
  // length.
  std::vector<uint8_t> expected = {7, 0, 0, 1, 8, 7, 6, 5, 4, 3, 2, 1, 2, 0xEF, 0xBE, 3, 0xFD, 0xFF,
                                   0xFF, 0xFF, 4, 5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0xFE, 3, 0xFC,
                                   5, 0, 0, 0, 6, 2};
  EXPECT_EQ(read_bytes(out), expected);
  // Dump prints the description back (the count field left out, derived).
  Json back = dump(out);
  // ordered_json keeps keys in their order of appearance and compares them in that order, so this
  // also requires dump to print the fields in the same order as the description.
  EXPECT_EQ(back, Json::parse(read_bytes(description)));
  remove(description.c_str());
  remove(out.c_str());
}

// For each type the chain is bytes, dump, build, then the same bytes again, followed by a second
// dump that must equal the first. This catches a field lost by either direction, even when the two
// directions agree with each other on the JSON.
TEST(ModelCommandTest, DumpThenBuildReproducesTheBytesOfEveryTopLevelType) {
  MicroHotwordDataFile hot{};
  // Ten characters of text plus 23 zero bytes, 33 in all. The count constructor is needed because
  // a plain literal would stop at the first zero.
  std::string id = std::string("hotword/v3") + std::string(23, '\0');
  hot.model_id_length = static_cast<uint16_t>(id.size());
  // The record holds only a pointer, so the string must stay alive and unchanged until written()
  // has serialized it.
  hot.model_id = reinterpret_cast<const uint8_t*>(id.data());
  std::vector<uint8_t> hot_bytes = written(hot);
  // Sealing works in place on the finished bytes, so it has to follow serialization, and nothing
  // may alter the buffer afterwards.
  ASSERT_EQ(model_file_seal(hot_bytes.data(), static_cast<uint32_t>(hot_bytes.size())), 1);
  DnnEndpointerDataFile ep{};
  const char short_id[] = "hello";
  // This id stays at 5 bytes and the file is never sealed, which covers the round trip of a file
  // with a short id beside the sealed hotword file.
  ep.model_id_length = 5;
  ep.model_id = reinterpret_cast<const uint8_t*>(short_id);
  std::vector<uint8_t> ep_bytes = written(ep);
  // The entries run parallel to types[] below and must keep its order. The single zero byte at
  // index 2 only holds the place, as the loop replaces it.
  const std::vector<std::vector<uint8_t>> files = {hot_bytes, ep_bytes, {0}, {7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 6, 0}};
  const char* types[] = {"MicroHotwordDataFile", "DnnEndpointerDataFile", "EchoCancellerConfig",
                         "DeepVerifierSpeakerModel"};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(types[i]);
    std::string bin = temp_path("in.bin"), json = temp_path("d.json"), out = temp_path("out.bin"), text;
    std::vector<uint8_t> bytes = files[i];
    if (i == 2) {
      // The echo canceller configuration as the writer makes it.
      EchoCancellerConfig config{};
      config.precomputed_alignment = -1;
      bytes = written(config);
    }
    write_bytes(bin, bytes);
    // The type is named here, while dump(out) at the end of the loop gives none. Since both
    // results must be equal, including "type", the tool must reach the same type on its own.
    ASSERT_EQ(run_tool("model dump " + bin + " --type " + types[i], &text, nullptr), 0) << text;
    Json d = Json::parse(text);
    EXPECT_EQ(d["type"], types[i]);
    // The dump has to be saved before the next run_tool call, which overwrites text with the
    // builder's messages.
    write_text(json, text);
    ASSERT_EQ(run_tool("model build " + json + " " + out, &text), 0) << text;
    EXPECT_EQ(read_bytes(out), bytes);
    EXPECT_EQ(dump(out), d);
    remove(bin.c_str());
    remove(json.c_str());
    remove(out.c_str());
  }
}

TEST(ModelCommandTest, BuiltModelFilesAreSealedAndLoad) {
  // Start from the dump of a minimal endpointer file and give it a network,
  // an embedded model and an id.
  DnnEndpointerDataFile ep{};
  std::string bin = temp_path("ep.bin"), description = temp_path("ep.json"), out = temp_path("ep_out.bin"),
              model = temp_path("ext.tflite"), text;
  write_bytes(bin, written(ep));
  Json d = dump(bin);
  // The zeroed record has model_id_length 0, so there is no id and no checksum to verify yet.
  EXPECT_EQ(d["checksum"], "none");
  // These four bytes are the ASCII letters TFL3. The loader must report an external_model_size of
  // 4, and the final dump must show the same four letters.
  write_bytes(model, {0x54, 0x46, 0x4C, 0x33});
  // One layer with 3 inputs and 1 output, hence 3 weights and 1 bias. The bias of 100000 is too
  // large for 16 bits, so it really exercises bytes_per_bias 4, and the -2 checks that weights
  // keep their sign.
  d["value"]["ep_nn_config"] = Json::parse(R"({
      "layers": [{"bytes_per_weight": 1, "weights": [1, -2, 3], "bytes_per_bias": 4,
                  "biases": [100000], "output_scale": 1, "input_dimension": 3,
                  "output_dimension": 1, "weights_stride": 3}],
      "weight_type": 0, "bias_type": 0, "flags": 0, "model_type": 2})");
  // Only the last path component is given. Both temporary files share a directory, so the build
  // has to look for the model beside the description and not in the test's working directory.
  d["value"]["ep_nn_config"]["external_model"] = {{"file", model.substr(model.rfind('/') + 1)}};
  d["value"]["model_id"] = "endpointer-model-7";
  write_text(description, d.dump());
  ASSERT_EQ(run_tool("model build " + description + " " + out, &text), 0) << text;
  EXPECT_NE(text.find("sealed"), std::string::npos) << text;
  ASSERT_EQ(run_tool("model check " + out, &text), 0) << text;
  EXPECT_NE(text.find("checksum valid"), std::string::npos) << text;

  std::vector<uint8_t> bytes = read_bytes(out);
  uint8_t* copy = model_copy_alloc(static_cast<uint32_t>(bytes.size()));
  memcpy(copy, bytes.data(), bytes.size());
  LoadedModel* m = load_endpointer_model_with(
      copy, static_cast<uint32_t>(bytes.size()), 16000,
      [](const DnnEndpointerDataFile* f, int32_t, Arena* arena) -> void* {
        // These checks run while the loader is at work, on the record it parsed from the built
        // file. The small arena block merely serves as a non-null result.
        EXPECT_EQ(f->ep_nn_config->layers[0].weights[1], -2);
        EXPECT_EQ(f->ep_nn_config->layers[0].biases_size, 1);
        EXPECT_EQ(f->ep_nn_config->external_model_size, 4);
        return arena_alloc(arena, 16, 16, 1);
      });
  ASSERT_NE(m, nullptr);
  // Only the 18 characters of text are compared, because the stored id is 23 bytes longer than
  // what the description gave: 18 + 23 = 41.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->model_id)).substr(0, 18), "endpointer-model-7");
  EXPECT_EQ(m->model_id_length, 18 + 23);
  // The model is released before the buffer it was loaded from is freed, so the release cannot
  // touch freed memory.
  loaded_model_release(m);
  model_copy_free(copy);

  // Dump shows the prefix, the embedded model as base64, the arrays' counts left out.
  Json back = dump(out);
  EXPECT_EQ(back["checksum"], "valid");
  EXPECT_EQ(back["value"]["model_id"], "endpointer-model-7");
  EXPECT_EQ(back["value"]["ep_nn_config"]["external_model"], "TFL3");
  // The number of layers follows from the list itself, so dump leaves it out; a description edited
  // by hand then cannot contradict its own count.
  EXPECT_FALSE(back["value"]["ep_nn_config"].contains("num_layers"));
  EXPECT_EQ(back["value"]["ep_nn_config"]["layers"][0]["weights"], Json::parse("[1, -2, 3]"));

  // A changed byte: check refuses with the loader's message, dump reports it.
  bytes[10] ^= 1;
  write_bytes(out, bytes);
  EXPECT_EQ(run_tool("model check " + out, &text), 1);
  EXPECT_NE(text.find("Checksum of endpointer data file differs."), std::string::npos) << text;
  EXPECT_EQ(dump(out)["checksum"], "mismatch");
  for (const std::string& p : {bin, description, out, model}) remove(p.c_str());
}

TEST(ModelCommandTest, ErrorsNameTheJsonPath) {
  // Each message is searched for as a substring, so the tool may print text around it. The paths
  // use list positions from 0: /value/activations/1 is the second element, the 300 that exceeds
  // int8's limit of 127. The last case has no path because the type name itself is unknown.
  struct Case {
    const char* description;
    const char* message;
  } cases[] = {
      {R"({"type": "DeepVerifierSpeakerModel", "value": {"verifier_id": 1, "magnitude": 2,
          "train_count": 3, "activations": [1, 300]}})",
       "/value/activations/1: 300 does not fit int8"},
      {R"({"type": "DeepVerifierSpeakerModel", "value": {"verifier_id": 1, "magnitude": 2,
          "train_count": 3, "activations": [], "dvector_type": 256}})",
       "/value/dvector_type: 256 does not fit uint8"},
      {R"({"type": "DeepVerifierSpeakerModel", "value": {"magnitude": 2}})",
       "/value/verifier_id: required field of DeepVerifierSpeakerModel missing"},
      {R"({"type": "DeepVerifierSpeakerModel", "value": {"verifier_id": 1, "magnitude": 2,
          "train_count": 3, "activations_size": 4, "activations": [1]}})",
       "/value/activations: 1 elements, but activations_size is 4"},
      {R"({"type": "EchoCancellerConfig", "value": {"eraser_config": {"eraser_typo": 1}}})",
       "/value/eraser_config/eraser_typo: no such field in EraserConfig"},
      {R"({"type": "EchoCancellerConfig", "value": {"aligner_config": {"latch_threshold": "x"}}})",
       "/value/aligner_config/latch_threshold: expected a number"},
      {R"({"type": "NoSuchType", "value": {}})", "unknown struct type \"NoSuchType\""},
  };
  for (const Case& c : cases) {
    std::string description = temp_path("bad.json"), out = temp_path("bad.bin"), text;
    write_text(description, c.description);
    EXPECT_EQ(run_tool("model build " + description + " " + out, &text), 1) << c.description;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    remove(description.c_str());
  }
}

TEST(ModelCommandTest, ShortAndBrokenModelIds) {
  // A 5-byte endpointer id is kept as it is (model_id_raw) and accepted
  // unchecked; the same in a hotword file is refused by check.
  std::string description = temp_path("raw.json"), out = temp_path("raw.bin"), text;
  // The key model_id_raw, in place of model_id, asks for the five bytes as they stand. That is why
  // the build below must not mention sealing and check must report "checksum short" with status 0.
  write_text(description, R"({"type": "DnnEndpointerDataFile", "value": {
      "config": {"threshold": 0.5, "frontend_config": {"frame_step_ms": 10, "frame_size_ms": 25,
        "window_preemp": 0.97, "stacker_left_context": 0, "stacker_right_context": 0,
        "filterbank_config": {"channels": 40, "upper_band_limit": 7500, "lower_band_limit": 125,
                              "output_scale": 1}},
        "ep_machine_config": {}},
      "model_id_raw": "hello"}})");
  ASSERT_EQ(run_tool("model build " + description + " " + out, &text), 0) << text;
  EXPECT_EQ(text.find("sealed"), std::string::npos) << text;
  ASSERT_EQ(run_tool("model check " + out, &text), 0) << text;
  EXPECT_NE(text.find("checksum short"), std::string::npos) << text;
  Json d = dump(out);
  EXPECT_EQ(d["value"]["model_id_raw"], "hello");
  // The comparison is exact. A 32-bit 0.97 widened to double would read about 0.9700000286, so if
  // the field is that narrow, dump has to print the short decimal form.
  EXPECT_EQ(d["value"]["config"]["frontend_config"]["window_preemp"], 0.97);
  remove(description.c_str());
  remove(out.c_str());
}

// Every fixture is built, checked, dumped and built again, and both binaries must match. The dump
// gets no --type, so each file must be recognizable from its bytes.
TEST(ModelCommandTest, FixturesBuildAndReproduceThroughDump) {
  for (const char* name : {"speaker_model", "echo_canceller_config", "endpointer_model",
                           "hotword_model"}) {
    SCOPED_TRACE(name);
    std::string description = std::string(VOXLET_SOURCE_DIR) + "/testdata/structs/" + name + ".json";
    std::string first = temp_path("first.bin"), json = temp_path("fixture.json"),
                second = temp_path("second.bin"), text;
    ASSERT_EQ(run_tool("model build " + description + " " + first, &text), 0) << text;
    ASSERT_EQ(run_tool("model check " + first, &text), 0) << text;
    ASSERT_EQ(run_tool("model dump " + first, &text, nullptr), 0) << text;
    write_text(json, text);
    ASSERT_EQ(run_tool("model build " + json + " " + second, &text), 0) << text;
    EXPECT_EQ(read_bytes(first), read_bytes(second));
    // The fuzz seeds are these files.
    EXPECT_EQ(read_bytes(first), read_bytes(std::string(VOXLET_SOURCE_DIR) +
                                            "/fuzz/corpus/structs_read/" + name + ".bin"));
    for (const std::string& p : {first, json, second}) remove(p.c_str());
  }
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
