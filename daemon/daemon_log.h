// Operational log of cadenced and the wall clock it is stamped with.
//
// A message goes to standard output (or the stream set with
// set_log_stream) only when verbose_level is at least its level: level 1
// carries decisions and failures, level 2 per-event and per-mode detail.
// Each message starts with the local time of day, "HH:MM:SS.mmm ", and the
// caller's format supplies the line end. A message whose time cannot be read
// is dropped.
//
// The clock is one process-wide hook so that tests can drive the log
// prefixes with a controllable time; the daemon itself never changes it from
// gettimeofday. (Delays are timed with the monotonic clock of frame_rate.h.)
#ifndef CADENCED_DAEMON_LOG_H_
#define CADENCED_DAEMON_LOG_H_

#include <stdio.h>
#include <sys/time.h>

namespace voxlet {
namespace cadenced {

// Raised by each -v, forced back to 0 by -D.
extern int verbose_level;

// Reads the wall clock into *tv; returns 0, or -1 when it cannot be read.
using TimeSource = int (*)(struct timeval* tv);

// Replaces the wall clock (nullptr restores gettimeofday).
void set_time_source(TimeSource source);

// The current wall clock through the hook; 0 on success, -1 on failure.
int read_wall_clock(struct timeval* tv);

// Sends the log to `stream` (nullptr restores standard output).
void set_log_stream(FILE* stream);

void daemon_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_DAEMON_LOG_H_
