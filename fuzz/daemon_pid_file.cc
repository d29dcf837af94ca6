// Any bytes as the text of a cadenced PID file: the pid read from it is
// never one that kill() would take for a group or for every process (only
// -1 for "no pid", or 0 to INT_MAX, which the kill procedure then refuses
// below 2); only the first kPidFileMaxBytes bytes count; a negative number
// is no pid; and reading the bytes from a file, as -k does, gives the same
// pid as reading them from memory. Whatever the daemon writes as its PID
// file (the pid, taken from the input's first bytes) reads back as itself.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "daemon/process.h"

namespace {

using voxlet::cadenced::kPidFileMaxBytes;
using voxlet::cadenced::pid_from_text;

// A private folder for the PID file, removed at exit. It is made in memory
// where it can be (a file system that commits every truncated file to disk
// on close makes each input cost milliseconds).
char g_folder[64];
char g_path[96];

void remove_folder() {
  unlink(g_path);
  rmdir(g_folder);
}

const char* pid_file_path() {
  if (g_path[0] == '\0') {
    const char* tmp = getenv("TMPDIR");
    if (access("/dev/shm", W_OK) == 0) {
      tmp = "/dev/shm";
    } else if (tmp == nullptr || strlen(tmp) >= 40) {
      tmp = "/tmp";
    }
    snprintf(g_folder, sizeof g_folder, "%s/pidfuzz.XXXXXX", tmp);
    if (mkdtemp(g_folder) == nullptr) abort();
    snprintf(g_path, sizeof g_path, "%s/pid", g_folder);
    atexit(remove_folder);
  }
  return g_path;
}

bool write_bytes(const char* path, const uint8_t* data, size_t size) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  long pid = pid_from_text(text, size);
  if (pid < -1 || pid > INT_MAX) abort();
  if (size == 0 && pid != -1) abort();
  if (size > kPidFileMaxBytes && pid != pid_from_text(text, kPidFileMaxBytes)) abort();
  size_t first = 0;
  while (first < size && first < kPidFileMaxBytes &&
         (data[first] == ' ' || (data[first] >= '\t' && data[first] <= '\r'))) {
    ++first;
  }
  if (first < size && first < kPidFileMaxBytes && data[first] == '-' && pid != -1) abort();

  // The same bytes in a file, read as the kill procedure reads them.
  const char* path = pid_file_path();
  long from_file = -2;
  if (!write_bytes(path, data, size)) abort();
  if (!voxlet::cadenced::read_pid_file(path, &from_file) || from_file != pid) abort();

  // What the daemon writes reads back as the pid it wrote.
  uint32_t bits = 0;
  if (size > 0) memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  pid_t written = static_cast<pid_t>(bits & 0x7fffffffu);
  unlink(path);
  if (!voxlet::cadenced::write_pid_file(path, written)) abort();
  if (!voxlet::cadenced::read_pid_file(path, &from_file) || from_file != written) abort();
  return 0;
}
