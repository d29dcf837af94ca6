// Captures the daemon's log (daemon_log) at a chosen verbosity for the life
// of the object.
#ifndef CADENCED_TESTING_LOG_CAPTURE_H_
#define CADENCED_TESTING_LOG_CAPTURE_H_

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "daemon/daemon_log.h"

namespace voxlet {
namespace cadenced {

class LogCapture {
 public:
  explicit LogCapture(int level) : saved_level_(verbose_level) {
    stream_ = open_memstream(&buffer_, &size_);
    set_log_stream(stream_);
    verbose_level = level;
  }
  ~LogCapture() {
    set_log_stream(nullptr);
    verbose_level = saved_level_;
    fclose(stream_);
    free(buffer_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, time prefixes included.
  std::string text() {
    fflush(stream_);
    return std::string(buffer_, size_);
  }
  // The same without the "HH:MM:SS.mmm " prefix of each line.
  std::string messages() {
    constexpr size_t kPrefix = 13;
    std::string all = text();
    std::string out;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      end = end == std::string::npos ? all.size() : end + 1;
      if (end - start > kPrefix) out.append(all, start + kPrefix, end - start - kPrefix);
      start = end;
    }
    return out;
  }

 private:
  int saved_level_;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_TESTING_LOG_CAPTURE_H_
