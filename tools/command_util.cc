/*
 * Turns file paths into audio or model bytes, and audio plus model names into the opening of a
 * report. The readers throw ToolError on failure, so callers need no status checks. The report
 * builders work on audio that is already read and divide by its sample rate, which therefore must
 * not be zero.
 */
#include "tools/command_util.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace voxlet {
namespace tool {

Audio read_mono_audio(const std::string& path, const char* command) {
  Audio audio;
  std::string error;
  if (!read_audio(path, &audio, &error)) throw ToolError{error};
  if (audio.channels != 1) {
    throw ToolError{path + ": " + std::to_string(audio.channels) + " channels; " + command +
                    " takes mono audio (mix it down first, e.g. sox in.wav -c 1 mono.wav)"};
  }
  return audio;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError{"cannot read " + path};
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // ModelFile narrows the size to uint32_t, so a longer file has to be refused here.
  if (bytes.size() > UINT32_MAX) throw ToolError{path + ": too large"};
  return bytes;
}

std::string printable_text(const uint8_t* bytes, int32_t length) {
  std::string s;
  for (int32_t i = 0; i < length && bytes[i] != 0; ++i) {
    char c = static_cast<char>(bytes[i]);
    // Where char is signed, bytes from 128 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

nlohmann::ordered_json audio_report_json(const std::string& input, const std::string& model,
                                         const std::string& model_id, const Audio& audio) {
  nlohmann::ordered_json doc;
  doc["input"] = input;
  doc["model"] = model;
  if (!model_id.empty()) doc["model_id"] = model_id;
  doc["sample_rate"] = audio.sample_rate;
  // Widened to 64 bits before the multiplication. 24001 samples at 16000 Hz give 1500 ms, the
  // fraction being dropped.
  doc["audio_ms"] = static_cast<int64_t>(audio.samples.size()) * 1000 / audio.sample_rate;
  return doc;
}

std::string audio_report_head(const std::string& input, const std::string& model,
                              const std::string& model_id, const Audio& audio) {
  char seconds[64];
  snprintf(seconds, sizeof seconds, "%.3f",
           static_cast<double>(audio.samples.size()) / audio.sample_rate);
  std::string head = input + ": " + seconds + " s at " + std::to_string(audio.sample_rate) +
                     " Hz, model " + model;
  if (!model_id.empty()) head += " (" + model_id + ")";
  return head;
}

}  // namespace tool
}  // namespace voxlet
