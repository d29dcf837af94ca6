/*
 * Reads and writes small attribute files by path, opening and closing the descriptor within each
 * call, so nothing is held between calls. The numeric readers are layered: sysfs_read_int calls
 * sysfs_read_long, which converts and then frees the heap copy made by sysfs_read_attr.
 */
#include "daemon/sysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "daemon/daemon_log.h"

namespace voxlet {
namespace cadenced {

char* sysfs_read_attr(const char* path, const char* name) {
  char joined[kSysfsPathBytes];
  if (name != nullptr) {
    // snprintf stops at the buffer's end, so an over-long path is cut.
    snprintf(joined, sizeof joined, "%s/%s", path, name);
    path = joined;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    daemon_log(1, "failed to read sysfs attr from %s\n", path);
    return nullptr;
  }
  char text[kSysfsMaxAttrBytes + 1];
  size_t length = 0;
  bool failed = false;
  // A read may return less than asked, so reading goes on until end of file or the limit; the
  // array's extra byte is left for the terminator.
  while (length < kSysfsMaxAttrBytes) {
    ssize_t n = read(fd, text + length, kSysfsMaxAttrBytes - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  if (failed) {
    // For example a directory: there is no text to hand out.
    daemon_log(1, "failed to read sysfs attr from %s\n", path);
    return nullptr;
  }
  text[length] = '\0';
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

bool sysfs_read_long(const char* path, const char* name, long* value) {
  char* text = sysfs_read_attr(path, name);
  if (text == nullptr) return false;
  *value = strtol(text, nullptr, 0);
  free(text);
  return true;
}

long sysfs_read_int(const char* path, const char* name) {
  long value;
  return sysfs_read_long(path, name, &value) ? value : -1;
}

int sysfs_write_attr(const char* path, const char* text) {
  size_t length = strlen(text);
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  // Stays -1 when the open fails, so a missing file and a failed write share the error path below.
  ssize_t written = -1;
  if (fd >= 0) {
    do {
      written = write(fd, text, length);
    } while (written < 0 && errno == EINTR);
    close(fd);
  }
  // A short write is not resumed: 3 bytes written of 5 count as a failure.
  if (written < 0 || static_cast<size_t>(written) != length) {
    daemon_log(1, "failed to write attr [%s] into %s\n", text, path);
    return -1;
  }
  return 0;
}

}  // namespace cadenced
}  // namespace voxlet
