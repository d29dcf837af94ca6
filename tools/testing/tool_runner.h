// Test helper: runs the real voxlet binary (VOXLET_TOOL_PATH, set by the
// build for tools_test) and names temporary files for its inputs and outputs.
#ifndef VOXLET_TOOLS_TESTING_TOOL_RUNNER_H_
#define VOXLET_TOOLS_TESTING_TOOL_RUNNER_H_

#include <string>

namespace voxlet {
namespace tool {

// `$TMPDIR/voxlet_tool_test_<pid>_<name>` (/tmp without TMPDIR).
std::string temp_path(const std::string& name);

// Runs `voxlet <args>` through the shell. Returns its exit status, or -1 when
// it could not be started or did not exit normally.
//   run_tool(args, &output): *output gets standard output and standard error
//     together, in the order they were written.
//   run_tool(args, &out, &err): *out gets standard output, *err standard error
//     (dropped when err is null).
int run_tool(const std::string& args, std::string* output);
int run_tool(const std::string& args, std::string* out, std::string* err);
//   run_tool(args, &out, &err, "NAME=value"): the same with that environment
//     variable set.
int run_tool(const std::string& args, std::string* out, std::string* err, const std::string& env);

// The bytes of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

}  // namespace tool
}  // namespace voxlet

#endif  // VOXLET_TOOLS_TESTING_TOOL_RUNNER_H_
