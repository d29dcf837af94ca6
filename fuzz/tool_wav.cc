// Fuzz target of the voxlet tool's audio input: any bytes as the audio file
// the tool is given (tools/wav_io.h read_audio, through libsndfile). Reading
// fails with a message or gives a rate, a channel count and whole frames of
// 16-bit samples; it never crashes, hangs or leaks.
//
// read_audio takes a path: each input is written to one temporary file of
// the process first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/wav_io.h"

namespace {

// The temporary file, made once and removed at exit.
const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                          "/voxlet_tool_wav_XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) abort();
    close(fd);
    static std::string to_remove = pattern;
    atexit([] { unlink(to_remove.c_str()); });
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& path = scratch_path();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  voxlet::tool::Audio audio;
  std::string error;
  if (voxlet::tool::read_audio(path, &audio, &error)) {
    if (audio.channels < 1 || audio.sample_rate < 1 ||
        audio.samples.size() % static_cast<size_t>(audio.channels) != 0) {
      abort();
    }
  } else if (error.empty()) {
    abort();
  }
  return 0;
}
