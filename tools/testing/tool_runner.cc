/*
 * Runs the voxlet binary through popen and hands its exit status and captured output back to a
 * test. Each run_tool form ends in run_shell, and they differ in where standard error goes: into
 * the same pipe, to /dev/null, or to a temporary file that is read back and removed. The pipe
 * itself carries only standard output, which is why a separate standard error needs that file.
 */
#include "tools/testing/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace voxlet {
namespace tool {
namespace {

// Exit status of `voxlet <args><redirect>`; *out gets its standard output.
int run_shell(const std::string& args, const std::string& redirect, std::string* out,
              const std::string& env = std::string()) {
  const std::string cmd = (env.empty() ? "" : env + " ") + std::string(VOXLET_TOOL_PATH) + " " + args + redirect;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  out->clear();
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // The pipe is drained before this point, because closing it earlier could cut the command off
  // while it still writes.
  const int status = pclose(p);
  // A shell ended by a signal has no exit status, hence the -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string temp_path(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/voxlet_tool_test_" + std::to_string(getpid()) + "_" +
         name;
}

int run_tool(const std::string& args, std::string* output) {
  return run_shell(args, " 2>&1", output);
}

int run_tool(const std::string& args, std::string* out, std::string* err) {
  return run_tool(args, out, err, std::string());
}

int run_tool(const std::string& args, std::string* out, std::string* err, const std::string& env) {
  if (err == nullptr) return run_shell(args, " 2>/dev/null", out, env);
  const std::string err_path = temp_path("stderr.txt");
  const int status = run_shell(args, " 2>" + err_path, out, env);
  *err = read_file(err_path);
  remove(err_path.c_str());
  return status;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace tool
}  // namespace voxlet
