// voxlet: the library's command-line tool. Each subcommand runs the same native
// code as the JNI entry points, on audio files and model files.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "tools/command.h"

namespace voxlet {
namespace tool {

namespace {
std::vector<std::pair<int, AddCommand>>& registry() {
  static std::vector<std::pair<int, AddCommand>> commands;
  return commands;
}
}  // namespace

Registrar::Registrar(int order, AddCommand add) { registry().emplace_back(order, add); }

void add_registered_commands(CLI::App& app) {
  auto commands = registry();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& c : commands) c.second(app);
}

}  // namespace tool
}  // namespace voxlet

int main(int argc, char** argv) {
  CLI::App app{"voxlet: resample, echo-cancel, endpoint and detect hotwords in audio files; "
               "build and inspect model files"};
  app.require_subcommand(1);
  voxlet::tool::add_registered_commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const voxlet::tool::ToolError& e) {
    fprintf(stderr, "voxlet: %s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
