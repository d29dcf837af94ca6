/*
 * Logs a failed check and returns false, which becomes the value of the macro's || expression.
 * Ending the process is a separate step that the fatal macros take after the message is logged.
 */
#include "voxlet/base/checks.h"

#include <cstdlib>

#include "voxlet/base/log.h"

namespace voxlet {

bool check_failed_true(const char* unit, int line, const char* text) {
  log_message("%s:%d CHECK_TRUE(%s)\n", unit, line, text);
  return false;
}

bool check_failed_int(const char* form, const char* unit, int line, const char* left_text,
                      const char* right_text, long left, long right) {
  log_message("%s:%d %s(%s, %s)\n%s=%ld\n%s=%ld\n", unit, line, form, left_text, right_text,
              left_text, left, right_text, right);
  return false;
}

void check_abort() { abort(); }

}  // namespace voxlet
