// Test hook of the liblog stand-in: while a capture is active, logged messages
// are appended to an in-memory buffer instead of going to standard error.
#ifndef COMPAT_ANDROID_LOG_CAPTURE_H_
#define COMPAT_ANDROID_LOG_CAPTURE_H_

#include <string>

namespace android_log {

struct Entry {
  int priority;
  std::string tag;
  std::string message;
};

// Starts (or restarts) capturing; earlier captured entries are dropped.
void capture_begin();
// Stops capturing and returns every message logged since capture_begin, concatenated.
std::string capture_end();
// Number of entries captured so far and the last one (priority -1 when none).
int captured_count();
Entry last_entry();

// RAII form: captures for the lifetime of the object.
class ScopedCapture {
 public:
  ScopedCapture() { capture_begin(); }
  ~ScopedCapture() { if (active_) capture_end(); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  std::string text() { active_ = false; return capture_end(); }

 private:
  bool active_ = true;
};

}  // namespace android_log

#endif  // COMPAT_ANDROID_LOG_CAPTURE_H_
