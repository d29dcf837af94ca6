#include "tools/command_util.h"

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

}  // namespace tool
}  // namespace voxlet
