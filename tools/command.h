// Subcommand registry of the voxlet tool. Each <name>_command.cc adds its
// subcommand to the application from a registrar object:
//
//   static voxlet::tool::Registrar registrar(10, add_decimate_command);
//
// The order key sorts the subcommands in the help text.
#ifndef VOXLET_TOOLS_COMMAND_H_
#define VOXLET_TOOLS_COMMAND_H_

#include <CLI/CLI.hpp>

namespace voxlet {
namespace tool {

using AddCommand = void (*)(CLI::App& app);

struct Registrar {
  Registrar(int order, AddCommand add);
};

// Adds every registered subcommand to `app`, in order.
void add_registered_commands(CLI::App& app);

// Thrown by a subcommand to end the tool with a message and status 1.
struct ToolError {
  std::string message;
};

}  // namespace tool
}  // namespace voxlet

#endif  // VOXLET_TOOLS_COMMAND_H_
