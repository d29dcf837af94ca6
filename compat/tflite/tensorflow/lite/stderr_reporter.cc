#include "tensorflow/lite/stderr_reporter.h"

#include <cstdio>

namespace tflite {

int StderrReporter::Report(const char* format, va_list args) {
  // One formatted line, written with a single call so that concurrent
  // reporters do not interleave inside a message. Longer messages are cut.
  char line[1024];
  int n = vsnprintf(line, sizeof line, format, args);
  fprintf(stderr, "ERROR: %s\n", line);
  return n;
}

ErrorReporter* DefaultErrorReporter() {
  static StderrReporter reporter;
  return &reporter;
}

}  // namespace tflite
