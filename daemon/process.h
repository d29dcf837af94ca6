// Process control of cadenced: the PID file and the kill procedure.
#ifndef CADENCED_PROCESS_H_
#define CADENCED_PROCESS_H_

#include <stddef.h>
#include <sys/types.h>

namespace voxlet {
namespace cadenced {

// At most this many bytes of a PID file are read.
constexpr size_t kPidFileMaxBytes = 10;

// The pid written in `text` (`length` bytes, need not be NUL-ended), read
// like strtoul in base 0 (decimal, 0x hexadecimal, 0 octal). No bytes give
// -1; a value that is no positive pid_t (above INT_MAX, out of range, or
// negative) also gives -1, so it can never reach kill() as -1 or as a
// truncated number.
long pid_from_text(const char* text, size_t length);

// Reads the pid in `pid_path` as the kill procedure does: at most
// kPidFileMaxBytes bytes, through pid_from_text (a read error, as on a
// directory, counts as no bytes). False when the file cannot be opened.
bool read_pid_file(const char* pid_path, long* pid);

// The kill procedure of -k: reads the pid from `pid_path` and sends it
// SIGINT. 0 on success; -1 after printing "failed to read pid from file"
// or "failed to kill daemon pid %d" on standard error (pids of 1 or less
// are refused). The file is never deleted.
int kill_daemon(const char* pid_path);

// Writes `pid` in decimal, no line end, to `pid_path` (created 0644,
// replaced). True when the file holds the whole text. Any failure (the file
// cannot be opened, the write fails or is short, as on a full file system,
// or the close reports an error) prints "failed to write pid file '%s'" on
// standard error and removes the file it left incomplete, if it is a regular
// file, so that no PID file with a wrong or partial number remains.
bool write_pid_file(const char* pid_path, pid_t pid);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_PROCESS_H_
