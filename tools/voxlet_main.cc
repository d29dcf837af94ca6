// voxlet: the library's command-line tool. Each subcommand runs the same native
// code as the JNI entry points, on audio files and model files.
//
// Exit status: 0 success, 1 the work failed (unreadable input, a model the
// library refuses, ...), 2 the command line is wrong (unknown subcommand or
// option, a value out of its range).
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "tools/command.h"
#include "tools/command_util.h"

#ifndef VOXLET_VERSION
#define VOXLET_VERSION "unknown"
#endif

namespace voxlet {
namespace tool {

namespace {
std::vector<std::pair<int, AddCommand>>& registry() {
  static std::vector<std::pair<int, AddCommand>> commands;
  return commands;
}

constexpr int kUsageError = 2;

// The index of the first argument that is not an option of the tool itself
// (the tool's options take no values), or 0.
int first_word(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return i;
    if (strcmp(argv[i], "--") == 0) return i + 1 < argc ? i + 1 : 0;
  }
  return 0;
}

// A failed invariant check logs its lines and aborts: the collected library
// messages must not die with the process.
extern "C" void show_library_log_on_abort(int) {
  for (const android_log::Entry& e : android_log::captured_entries()) {
    ssize_t ignored = write(2, "Voxlet: ", 8);
    ignored = write(2, e.message.data(), e.message.size());
    (void)ignored;
  }
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) return false;
    if (strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}
}  // namespace

Registrar::Registrar(int order, AddCommand add) { registry().emplace_back(order, add); }

void add_registered_commands(CLI::App& app) {
  auto commands = registry();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& c : commands) c.second(app);
}

int run(int argc, char** argv) {
  CLI::App app{"voxlet: resample, echo-cancel, endpoint and detect hotwords in audio files; "
               "build and inspect model files"};
  app.require_subcommand(1);
  app.fallthrough(true);
  app.set_version_flag("--version", std::string("voxlet ") + VOXLET_VERSION);
  bool verbose = false;
  app.add_flag("--verbose,-v", verbose, "show the library's diagnostic messages in full")
      ->configurable(false);
  app.footer("Exit status: 0 success, 1 failure, 2 usage error. An audio file argument may be - "
             "(standard input or output).\nVOXLET_LOG_LEVEL (verbose ... error, fatal, silent) "
             "sets which library messages --verbose shows.");
  add_registered_commands(app);
  // Library messages are collected from the start (the subcommands run while
  // parsing); --verbose shows them as they are taken.
  library_log_start(has_flag(argc, argv, "--verbose") || has_flag(argc, argv, "-v"));
  signal(SIGABRT, show_library_log_on_abort);

  // An unknown subcommand (or sub-subcommand, as in "model frobnicate") is
  // named as such rather than reported as a missing one.
  CLI::App* parent = &app;
  for (int i = first_word(argc, argv); i > 0 && i < argc && parent->get_require_subcommand_min() > 0;) {
    CLI::App* found = nullptr;
    for (CLI::App* sub : parent->get_subcommands([](CLI::App*) { return true; })) {
      if (sub->check_name(argv[i])) found = sub;
    }
    if (found == nullptr) {
      const std::string path = parent == &app ? std::string() : parent->get_name() + " ";
      fprintf(stderr, "voxlet: unknown subcommand \"%s%s\" (voxlet %s--help lists them)\n", path.c_str(),
              argv[i], path.c_str());
      return kUsageError;
    }
    parent = found;
    int next = i + 1;
    while (next < argc && argv[next][0] == '-') ++next;
    i = next;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsageError;
  } catch (const ToolError& e) {
    const std::string reason = library_reason();
    fprintf(stderr, "voxlet: %s%s\n", e.message.c_str(), reason.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "voxlet: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "voxlet: %s\n", e.what());
    return 1;
  }
  library_log_take();
  (void)verbose;  // read before parsing (has_flag), so that it covers the whole run
  return 0;
}

}  // namespace tool
}  // namespace voxlet

int main(int argc, char** argv) { return voxlet::tool::run(argc, argv); }
