// Test hook of the liblog stand-in: while a capture is active, logged messages
// are appended to an in-memory buffer instead of going to standard error.
//
// Outside a capture, messages below the level named by the environment
// variable VOXLET_LOG_LEVEL are dropped: "verbose", "debug", "info", "warn",
// "error", "fatal" or "silent" (Android's priority names, any case), or the
// priority number 2 ... 8. Unset or unrecognised, everything is written. The
// library logs at "error", so VOXLET_LOG_LEVEL=silent (or fatal) quiets it,
// in the voxlet tool and in a JVM alike. Captures record every message.
#ifndef COMPAT_ANDROID_LOG_CAPTURE_H_
#define COMPAT_ANDROID_LOG_CAPTURE_H_

#include <string>
#include <vector>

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
// Every entry captured so far, oldest first.
const std::vector<Entry>& captured_entries();

// Whether a message of `priority` passes VOXLET_LOG_LEVEL (read once).
bool level_enabled(int priority);
// The priority a VOXLET_LOG_LEVEL value names (0 for none of them).
int parse_level(const char* value);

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
