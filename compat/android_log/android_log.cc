// liblog stand-in: formats like __android_log_print and writes
// "<tag>: <message>" to standard error, or into the capture buffer.
#include <android/log.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "android_log_capture.h"

namespace {

// Each message is formatted once and then routed: during a capture it joins g_entries whatever its
// priority, otherwise it goes to standard error if it passes the level threshold. capture_begin
// and capture_end bracket a capture. Both empty the list, so the count, last entry and entries
// must be read before capture_end.
bool g_capturing = false;
std::vector<android_log::Entry> g_entries;

}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  char small[512];
  va_list args;
  // vsnprintf consumes its list, so each pass takes a fresh copy and ap stays usable for the
  // second.
  va_copy(args, ap);
  int n = vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return n;
  std::string message;
  if (static_cast<size_t>(n) < sizeof small) {
    message.assign(small, static_cast<size_t>(n));
  } else {
    // n leaves out the terminator: 600 characters need 601 bytes here, and the later resize drops
    // the extra NUL.
    message.resize(static_cast<size_t>(n) + 1);
    va_copy(args, ap);
    vsnprintf(&message[0], message.size(), fmt, args);
    va_end(args);
    message.resize(static_cast<size_t>(n));
  }
  if (g_capturing) {
    g_entries.push_back({prio, tag ? tag : "", message});
  } else if (android_log::level_enabled(prio)) {
    fprintf(stderr, "%s: %s", tag ? tag : "", message.c_str());
    if (message.empty() || message.back() != '\n') fputc('\n', stderr);
  }
  return n;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = __android_log_vprint(prio, tag, fmt, args);
  va_end(args);
  return n;
}

namespace android_log {

void capture_begin() {
  g_entries.clear();
  g_capturing = true;
}

std::string capture_end() {
  g_capturing = false;
  std::string all;
  for (const Entry& e : g_entries) all += e.message;
  g_entries.clear();
  return all;
}

int captured_count() { return static_cast<int>(g_entries.size()); }

const std::vector<Entry>& captured_entries() { return g_entries; }

int parse_level(const char* value) {
  if (value == nullptr) return 0;
  static const char* const names[] = {"verbose", "debug", "info", "warn", "error", "fatal", "silent"};
  std::string v;
  for (const char* p = value; *p != '\0'; ++p) v += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  for (int i = 0; i < 7; ++i) {
    // Priorities start at 2, so "verbose" (index 0) gives 2 and "silent" (index 6) gives 8.
    if (v == names[i]) return i + 2;
  }
  // Only a single digit counts: "9" or "10" falls through to 0, which lets normal priorities pass.
  if (v.size() == 1 && v[0] >= '2' && v[0] <= '8') return v[0] - '0';
  return 0;
}

bool level_enabled(int priority) {
  static const int level = parse_level(getenv("VOXLET_LOG_LEVEL"));
  return priority >= level;
}

Entry last_entry() {
  if (g_entries.empty()) return {-1, "", ""};
  return g_entries.back();
}

}  // namespace android_log
