// The library's one diagnostic channel: every message goes to the Android log
// at ERROR priority under the tag "Voxlet". Messages are printf-style and
// normally end with "\n".
#ifndef VOXLET_BASE_LOG_H_
#define VOXLET_BASE_LOG_H_

namespace voxlet {

constexpr int kLogPriority = 6;  // ANDROID_LOG_ERROR
constexpr const char* kLogTag = "Voxlet";

void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace voxlet

#endif  // VOXLET_BASE_LOG_H_
