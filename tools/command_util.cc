/*
 * Checks and loads the inputs of the tool's subcommands, captures the library's log, lowers audio
 * to a requested rate and builds the opening of reports. Failures leave as ToolError. The log
 * functions share two flags: library_log_start sets them and begins a capture, library_log_take
 * drains it, and library_reason turns the first drained line into a suffix for an error message.
 * audio_at_model_rate passes audio above the model's rate to decimate_audio, which keeps an arena
 * for the length of the call and returns results that don't refer to it.
 */
#include "tools/command_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace tool {

namespace {
bool g_verbose = false;
// Stays false until library_log_start runs; until then library_log_take returns "" without
// touching the capture.
bool g_capturing = false;
}  // namespace

Audio read_mono_audio(const std::string& path, const char* command) {
  Audio audio;
  std::string error;
  if (!read_audio(path, &audio, &error)) throw ToolError{error};
  if (audio.channels != 1) {
    throw ToolError{path + ": " + std::to_string(audio.channels) + " channels; " + command +
                    " takes mono audio (mix it down first, e.g. sox in.wav -c 1 mono.wav)"};
  }
  // Truncation is only a warning: the samples present are still returned, and the count of missing
  // ones is added when it is known to be above zero.
  if (audio.truncated) {
    fprintf(stderr, "voxlet: warning: %s: the file ends before the audio its header announces%s; "
                    "using the %zu samples present\n",
            path.c_str(),
            audio.missing_frames > 0
                ? (" (" + std::to_string(audio.missing_frames) + " samples missing)").c_str()
                : "",
            audio.samples.size());
  }
  return audio;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw ToolError{"cannot read " + path + ": " + strerror(errno)};
  // Checked before opening because fopen can succeed on a directory in read mode, and the failure
  // would then surface only at the first read.
  if (S_ISDIR(st.st_mode)) throw ToolError{path + ": is a directory"};
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) throw ToolError{"cannot read " + path + ": " + strerror(errno)};
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.insert(bytes.end(), buf, buf + n);
    // Callers narrow the size to uint32_t, so anything larger must stop here. Testing after each
    // block means at most one 64 KiB block is held beyond the limit.
    if (bytes.size() > UINT32_MAX) {
      fclose(f);
      throw ToolError{path + ": too large"};
    }
  }
  const bool failed = ferror(f) != 0;
  // fclose may change errno, so the read's error is saved before closing.
  const int saved = errno;
  fclose(f);
  if (failed) throw ToolError{"cannot read " + path + ": " + strerror(saved)};
  return bytes;
}

void write_file_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) throw ToolError{"cannot write " + path + ": " + strerror(errno)};
  const bool written = fwrite(data, 1, size, f) == size;
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here although
  // fwrite reported success. The file is closed even after a short write.
  const bool closed = fclose(f) == 0;
  if (!written || !closed) throw ToolError{"cannot write " + path};
}

CLI::Validator audio_input_file() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        // CLI11 takes an empty string as "valid" and other text as the error message, so "-"
        // passes without a file of that name existing.
        if (path == "-") return std::string();
        return CLI::ExistingFile(path);
      },
      "FILE or - (standard input)");
}

void check_standard_input_once(const std::vector<std::string>& paths) {
  int count = 0;
  // Each match adds 1. An optional path left empty doesn't count, so callers can pass it along
  // unchecked.
  for (const std::string& p : paths) count += p == "-";
  if (count > 1) throw ToolError{"standard input (-) can be read only once"};
}

void library_log_start(bool verbose) {
  g_verbose = verbose;
  g_capturing = true;
  android_log::capture_begin();
}

std::string library_log_take() {
  if (!g_capturing) return std::string();
  std::string text;
  for (const android_log::Entry& e : android_log::captured_entries()) {
    // The priority filter applies to printing only; the returned text holds the entries of every
    // priority.
    if (g_verbose && android_log::level_enabled(e.priority)) {
      fprintf(stderr, "%s: %s", e.tag.c_str(), e.message.c_str());
      if (e.message.empty() || e.message.back() != '\n') fputc('\n', stderr);
    }
    text += e.message;
    // Ends each entry with a newline so that entries don't run together: "a" then "b\n" gives
    // "a\nb\n". empty() is tested first because back() on an empty string is undefined.
    if (e.message.empty() || e.message.back() != '\n') text += '\n';
  }
  // Restarts the capture so that the next take returns only later messages.
  android_log::capture_begin();
  return text;
}

std::string first_line(const std::string& log) {
  size_t end = log.find('\n');
  // Without a newline, end is npos and substr takes the whole log. The loop below then trims, so
  // "bad size \r\nmore" gives "bad size".
  std::string line = log.substr(0, end);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Drains the capture as a side effect, so a second call in a row gives "" unless the library has
// logged again. A log that starts with a blank line also gives "".
std::string library_reason() {
  const std::string line = first_line(library_log_take());
  return line.empty() ? std::string() : " (" + line + ")";
}

DecimationRun decimate_audio(const Audio& in, int rate, int buffer) {
  Arena arena;
  if (!arena_init_heap(&arena)) throw ToolError{"out of memory"};
  DecimationParams params;
  decimation_params_from_rates(in.sample_rate, rate, 4, &params);
  DecimationData data;
  DecimationState state;
  // The state is allocated from data, so data must be filled first; || skips the second call when
  // the first fails.
  if (decimation_data_alloc(&params, &data, &arena) == nullptr ||
      decimation_state_alloc(&data, buffer, &state, &arena) == nullptr) {
    arena_release(&arena);
    throw ToolError{"out of memory"};
  }
  DecimationRun run;
  run.out.sample_rate = rate;
  run.out.channels = 1;
  std::vector<int16_t> block(static_cast<size_t>(buffer));
  const int16_t* x = in.samples.data();
  int32_t left = static_cast<int32_t>(in.samples.size());
  for (;;) {
    int32_t consumed = 0;
    int32_t produced = 0;
    decimate(x, left, &data, &state, &consumed, block.data(), buffer, &produced);
    // Ends only when a pass neither takes input nor gives output; a pass that does just one of
    // them still counts as progress. Input not consumed by then is reported as run.left.
    if (consumed == 0 && produced == 0) break;
    x += consumed;
    left -= consumed;
    run.out.samples.insert(run.out.samples.end(), block.begin(), block.begin() + produced);
  }
  run.mode = data.mode;
  run.left = left;
  run.numerator = params.numerator;
  run.denominator = params.denominator;
  run.halvings = params.halvings;
  arena_release(&arena);
  return run;
}

// The help text shows the value *model_rate has at this call, so set the default beforehand. CLI11
// keeps a reference to it, so it must outlive parsing.
void add_model_rate_option(CLI::App* cmd, int* model_rate, const std::string& what) {
  cmd->add_option("--model-rate", *model_rate,
                  "sample rate the " + what + " was made for; audio at a higher rate is resampled to it "
                  "with the library's decimator")
      ->capture_default_str()
      ->check(CLI::Range(1000, 384000));
}

Audio audio_at_model_rate(const Audio& audio, int model_rate, const std::string& path,
                          std::string* note) {
  // Cleared first, so a non-empty note means resampling took place. With a model rate of 16000,
  // 48000 Hz audio is decimated, 16000 Hz is returned unchanged and 8000 Hz throws.
  note->clear();
  if (audio.sample_rate == model_rate) return audio;
  if (audio.sample_rate < model_rate) {
    throw ToolError{path + ": " + std::to_string(audio.sample_rate) + " Hz is below the model's " +
                    std::to_string(model_rate) + " Hz (--model-rate), and the library only lowers rates"};
  }
  DecimationRun run = decimate_audio(audio, model_rate, 4096);
  *note = "resampled " + path + " from " + std::to_string(audio.sample_rate) + " Hz to the model's " +
          std::to_string(model_rate) + " Hz with the library's decimator";
  // run.out is a member, not a local variable, so without the move the samples would be copied.
  return std::move(run.out);
}

std::string printable_text(const uint8_t* bytes, int32_t length) {
  std::string s;
  // length is tested before the byte is read, so the text needs no terminating zero.
  for (int32_t i = 0; i < length && bytes[i] != 0; ++i) {
    char c = static_cast<char>(bytes[i]);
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
  // Widened to 64 bits before multiplying, then cut down to whole milliseconds: 24001 samples at
  // 16000 Hz give 1500. The rate must not be zero.
  doc["audio_ms"] = static_cast<int64_t>(audio.samples.size()) * 1000 / audio.sample_rate;
  return doc;
}

std::string audio_report_head(const std::string& input, const std::string& model,
                              const std::string& model_id, const Audio& audio) {
  char seconds[64];
  // Rounds where the JSON report truncates: 15 samples at 16000 Hz show as 0.001 s here but as 0
  // in audio_ms.
  snprintf(seconds, sizeof seconds, "%.3f",
           static_cast<double>(audio.samples.size()) / audio.sample_rate);
  std::string head = input + ": " + seconds + " s at " + std::to_string(audio.sample_rate) +
                     " Hz, model " + model;
  if (!model_id.empty()) head += " (" + model_id + ")";
  return head;
}

}  // namespace tool
}  // namespace voxlet
