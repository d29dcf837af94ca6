#include "daemon/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlet {
namespace cadenced {

long pid_from_text(const char* text, size_t length) {
  if (length == 0) return -1;
  char terminated[kPidFileMaxBytes + 1];
  // The cut leaves room for the terminator: the 11 bytes of 12345678901 become 1234567890.
  if (length > kPidFileMaxBytes) length = kPidFileMaxBytes;
  memcpy(terminated, text, length);
  terminated[length] = '\0';
  // strtoul accepts a sign and negates in unsigned arithmetic; a negative
  // number is no pid either.
  const char* digits = terminated;
  while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) ++digits;
  if (*digits == '-') return -1;
  errno = 0;
  unsigned long value = strtoul(terminated, nullptr, 0);
  // Where unsigned long has 64 bits, 4294967295 converts without ERANGE, so the INT_MAX bound is
  // what rejects it.
  if (errno == ERANGE || value > static_cast<unsigned long>(INT_MAX)) return -1;
  return static_cast<long>(value);
}

bool read_pid_file(const char* pid_path, long* pid) {
  int fd = open(pid_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[kPidFileMaxBytes];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // A read error (a directory, say) counts as an empty file.
  *pid = pid_from_text(text, n > 0 ? static_cast<size_t>(n) : 0);
  return true;
}

int kill_daemon(const char* pid_path) {
  long pid = -1;
  if (!read_pid_file(pid_path, &pid)) {
    fprintf(stderr, "failed to read pid from file '%s'\n", pid_path);
    return -1;
  }
  if (pid <= 1 || kill(static_cast<pid_t>(pid), SIGINT) != 0) {
    fprintf(stderr, "failed to kill daemon pid %d\n", static_cast<int>(pid));
    return -1;
  }
  return 0;
}

bool write_pid_file(const char* pid_path, pid_t pid) {
  int fd = open(pid_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "failed to write pid file '%s'\n", pid_path);
    return false;
  }
  char text[24];
  int length = snprintf(text, sizeof text, "%d", static_cast<int>(pid));
  size_t done = 0;
  while (done < static_cast<size_t>(length)) {
    ssize_t n = write(fd, text + done, static_cast<size_t>(length) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool complete = done == static_cast<size_t>(length);
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (close(fd) != 0) complete = false;
  if (!complete) {
    // An empty or cut number is worse than none: -k would refuse it or, cut,
    // signal some other process. Only a regular file is removed (never, say,
    // a device given as the path).
    if (regular) unlink(pid_path);
    fprintf(stderr, "failed to write pid file '%s'\n", pid_path);
  }
  return complete;
}

}  // namespace cadenced
}  // namespace voxlet
