// Checks: a condition the library cannot continue without.
//
// Policy, written once:
//  * A check on data that comes from outside the library (model files,
//    configuration bytes, Java arguments) is ORDERLY: it logs its line and the
//    operation fails in the ordinary way (no record, 0, a failure flag).
//  * A check on an invariant that no input can reach is FATAL: it logs its line
//    and ends the process with abort(). There is no return path.
//
// Every check logs one message in a fixed format through the log channel:
//   "%s:%d CHECK_TRUE(%s)\n"                                   unit, line, text
//   "%s:%d CHECK_INT_LE(%s, %s)\n%s=%ld\n%s=%ld\n"             unit, line, texts and values
// (likewise CHECK_INT_GE, CHECK_INT_EQ, CHECK_INT_GT, CHECK_UINT_EQ).
//
// The unit is the module path without extension ("voxlet/decimation/structs_alloc"),
// given by VOXLET_UNIT, which each source file defines before its checks. The line is
// passed explicitly: check lines are part of the diagnostics that log readers and
// tests know, so they stay fixed when the code around them moves.
//
//   CHECK_TRUE(35, params->denominator > 0);                 // fatal
//   if (!ORDERLY_CHECK_TRUE(43, params->sample_rate > 0)) return nullptr;
//   if (!ORDERLY_CHECK_INT_GE(11, frame_size, 2)) return nullptr;
#ifndef VOXLET_BASE_CHECKS_H_
#define VOXLET_BASE_CHECKS_H_

#include <cstdlib>

namespace voxlet {

// Log the failure line of a check (no abort). Return false so that they can end
// an orderly check expression.
bool check_failed_true(const char* unit, int line, const char* text);
bool check_failed_int(const char* form, const char* unit, int line, const char* left_text,
                      const char* right_text, long left, long right);

[[noreturn]] void check_abort();

}  // namespace voxlet

#define VOXLET_CHECK_INT_(form, line, a, b, op)                                        \
  (((long)(a) op (long)(b)) ||                                                         \
   ::voxlet::check_failed_int(form, VOXLET_UNIT, line, #a, #b, (long)(a), (long)(b)))

// Orderly forms: evaluate to true when the check holds, else log and give false.
#define ORDERLY_CHECK_TRUE(line, cond) \
  ((cond) || ::voxlet::check_failed_true(VOXLET_UNIT, line, #cond))
#define ORDERLY_CHECK_INT_LE(line, a, b) VOXLET_CHECK_INT_("CHECK_INT_LE", line, a, b, <=)
#define ORDERLY_CHECK_INT_GE(line, a, b) VOXLET_CHECK_INT_("CHECK_INT_GE", line, a, b, >=)
#define ORDERLY_CHECK_INT_EQ(line, a, b) VOXLET_CHECK_INT_("CHECK_INT_EQ", line, a, b, ==)
#define ORDERLY_CHECK_INT_GT(line, a, b) VOXLET_CHECK_INT_("CHECK_INT_GT", line, a, b, >)
#define ORDERLY_CHECK_UINT_EQ(line, a, b)                                                   \
  (((unsigned long)(a) == (unsigned long)(b)) ||                                            \
   ::voxlet::check_failed_int("CHECK_UINT_EQ", VOXLET_UNIT, line, #a, #b, (long)(a), (long)(b)))

// Fatal forms: log and abort when the check fails.
#define VOXLET_FATAL_(expr) \
  do {                      \
    if (!(expr)) ::voxlet::check_abort(); \
  } while (0)
#define CHECK_TRUE(line, cond) VOXLET_FATAL_(ORDERLY_CHECK_TRUE(line, cond))
#define CHECK_INT_LE(line, a, b) VOXLET_FATAL_(ORDERLY_CHECK_INT_LE(line, a, b))
#define CHECK_INT_GE(line, a, b) VOXLET_FATAL_(ORDERLY_CHECK_INT_GE(line, a, b))
#define CHECK_INT_EQ(line, a, b) VOXLET_FATAL_(ORDERLY_CHECK_INT_EQ(line, a, b))
#define CHECK_INT_GT(line, a, b) VOXLET_FATAL_(ORDERLY_CHECK_INT_GT(line, a, b))
#define CHECK_UINT_EQ(line, a, b) VOXLET_FATAL_(ORDERLY_CHECK_UINT_EQ(line, a, b))

// A fatal condition with a message of its own ("Unknown decimation mode %d\n").
#define VOXLET_FATAL(...)                 \
  do {                                    \
    ::voxlet::log_message(__VA_ARGS__);   \
    ::voxlet::check_abort();              \
  } while (0)

#include "voxlet/base/log.h"

#endif  // VOXLET_BASE_CHECKS_H_
