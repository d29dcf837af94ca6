// What several subcommands of the voxlet tool share. Failures are thrown as
// ToolError.
#ifndef VOXLET_TOOLS_COMMAND_UTIL_H_
#define VOXLET_TOOLS_COMMAND_UTIL_H_

#include <string>

#include "tools/command.h"
#include "tools/wav_io.h"

namespace voxlet {
namespace tool {

// The audio of `path`, which must have one channel: "<path>: <n> channels;
// <command> takes mono audio (...)" otherwise.
Audio read_mono_audio(const std::string& path, const char* command);

}  // namespace tool
}  // namespace voxlet

#endif  // VOXLET_TOOLS_COMMAND_UTIL_H_
