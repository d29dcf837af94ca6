/*
 * Forwards printf-style messages to the Android log under one fixed priority and tag.
 */
#include "voxlet/base/log.h"

#include <android/log.h>

#include <cstdarg>

namespace voxlet {

void log_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(kLogPriority, kLogTag, format, args);
  va_end(args);
}

}  // namespace voxlet
