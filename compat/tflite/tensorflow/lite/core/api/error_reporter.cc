/*
 * Turns printf-style variadic calls into one call of the virtual va_list Report and hands back
 * that call's result.
 */
#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

int ErrorReporter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = Report(format, args);
  va_end(args);
  return n;
}

int ErrorReporter::ReportError(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = Report(format, args);
  va_end(args);
  return n;
}

}  // namespace tflite
