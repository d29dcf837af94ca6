/*
 * Filters messages by verbosity, stamps them with local time and writes them to a selectable
 * stream. The stamp comes through read_wall_clock, so a replaced time source also governs the log.
 * The level, source and stream are plain globals without locking.
 */
#include "daemon/daemon_log.h"

#include <stdarg.h>
#include <time.h>

namespace voxlet {
namespace cadenced {

int verbose_level = 0;

namespace {

int system_time(struct timeval* tv) { return gettimeofday(tv, nullptr) == 0 ? 0 : -1; }

TimeSource g_time_source = system_time;
FILE* g_log_stream = nullptr;  // nullptr: standard output

}  // namespace

void set_time_source(TimeSource source) { g_time_source = source != nullptr ? source : system_time; }

int read_wall_clock(struct timeval* tv) { return g_time_source(tv); }

void set_log_stream(FILE* stream) { g_log_stream = stream; }

void daemon_log(int level, const char* format, ...) {
  if (verbose_level < level) return;
  struct timeval tv;
  if (read_wall_clock(&tv) != 0) return;
  time_t seconds = tv.tv_sec;
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return;
  FILE* out = g_log_stream != nullptr ? g_log_stream : stdout;
  // Microseconds are truncated, not rounded: 999999 prints as .999.
  fprintf(out, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(tv.tv_usec / 1000));
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
  // Makes the message appear at once even when the stream is fully buffered.
  fflush(out);
}

}  // namespace cadenced
}  // namespace voxlet
