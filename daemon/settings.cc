/*
 * Builds the SwitchSettings and, as a separate step, logs entries that look mistaken without
 * altering a value. settings_from_config asks the configuration for each key, giving a default.
 * report_config_problems takes that result, goes back to the configuration for the full key list
 * and the raw text of the delays, and probes the paths with access(). Text taken from the
 * configuration passes through printable() before it is logged.
 */
#include "daemon/settings.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "daemon/config.h"
#include "daemon/daemon_log.h"
#include "daemon/sysfs.h"

namespace voxlet {
namespace cadenced {

namespace {

constexpr const char* kHdmiDevKey = "hdmi.dev";
constexpr const char* kHdmiStateKey = "hdmi.state";
constexpr const char* kVideoModeKey = "video.mode";
constexpr const char* kDelayOnKey = "switch.delay.on";
constexpr const char* kDelayOffKey = "switch.delay.off";
// A key that settings_from_config reads must also be listed here, or it is reported as ignored
// while in use.
constexpr const char* kKnownKeys[] = {kHdmiDevKey, kHdmiStateKey, kVideoModeKey, kDelayOnKey,
                                      kDelayOffKey};

// Unknown keys named one by one; the rest are counted.
constexpr uint32_t kUnknownKeysNamed = 20;

// Room for a key or value of up to 1022 bytes with every byte escaped.
constexpr size_t kPrintableBytes = 4 * 1024 + 1;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` with control characters and bytes outside ASCII escaped, cut to fit.
const char* printable(const char* text, char (&out)[kPrintableBytes]) {
  size_t n = 0;
  // The longest step needs five bytes: four for an escape such as \x1b and the NUL that snprintf
  // adds. Stopping when fewer remain means an escape is never split.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p != 0 && n + 5 <= sizeof out; ++p) {
    unsigned char c = *p;
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out[n++] = static_cast<char>(c);
      continue;
    }
    // The backslash is doubled so that a literal \x41 in the text cannot be taken for an escape.
    const char* named = c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == '\\' ? "\\\\" : nullptr;
    if (named != nullptr) {
      memcpy(out + n, named, 2);
      n += 2;
    } else {
      n += static_cast<size_t>(snprintf(out + n, 5, "\\x%02x", c));
    }
  }
  out[n] = '\0';
  return out;
}

bool is_known(const char* key) {
  for (const char* known : kKnownKeys) {
    if (strcmp(key, known) == 0) return true;
  }
  return false;
}

void report_unknown_keys(const ConfigStore* store) {
  if (store == nullptr || store->count == 0) return;
  // The list runs from the newest key to the oldest; the report goes in
  // file order.
  const ConfigEntry** entries =
      static_cast<const ConfigEntry**>(cfg_malloc(store->count * sizeof(ConfigEntry*)));
  uint32_t n = 0;
  // The bound on n keeps the writes inside the array even if the list were longer than count.
  for (const ConfigEntry* e = store->head; e != nullptr && n < store->count; e = e->next) {
    entries[n++] = e;
  }
  uint32_t unknown = 0;
  char shown[kPrintableBytes];
  // Testing before decrementing lets the unsigned index stop at 0: with n = 3 it visits 2, 1, 0.
  for (uint32_t i = n; i-- > 0;) {
    if (is_known(entries[i]->key)) continue;
    // Counting goes on past the limit, so 25 unknown keys give 20 lines and then "5 more".
    if (++unknown <= kUnknownKeysNamed) {
      daemon_log(1, "unknown config key '%s' ignored\n", printable(entries[i]->key, shown));
    }
  }
  if (unknown > kUnknownKeysNamed) {
    daemon_log(1, "%u more unknown config keys ignored\n", unknown - kUnknownKeysNamed);
  }
  free(entries);
}

void report_delay(const char* key, int32_t value) {
  const char* text = config_get_string(key, nullptr);
  // No text means the key is absent and the default applies, so there is nothing to report.
  if (text == nullptr || config_text_is_int(text)) return;
  char shown[kPrintableBytes];
  daemon_log(1, "%s '%s' is not a number: read as %d\n", key, printable(text, shown),
             static_cast<int>(value));
}

void report_file(const char* key, const char* path, int mode, const char* what) {
  if (access(path, mode) == 0) return;
  // Saved at once, because the calls that build and log the message may change errno.
  int error = errno;
  char shown[kPrintableBytes];
  daemon_log(1, "%s '%s' cannot be %s: %s\n", key, printable(path, shown), what, strerror(error));
}

}  // namespace

SwitchSettings settings_from_config() {
  SwitchSettings settings;
  settings.hdmi_dev = config_get_string(kHdmiDevKey, "/sys/class/amhdmitx/amhdmitx0");
  settings.hdmi_state = config_get_string(kHdmiStateKey, "/sys/class/switch/hdmi/state");
  settings.video_mode = config_get_string(kVideoModeKey, "/sys/class/display/mode");
  settings.switch_delay_on_ms = config_get_int(kDelayOnKey, 100);
  settings.switch_delay_off_ms = config_get_int(kDelayOffKey, 2000);
  return settings;
}

bool config_text_is_int(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    // Checked at each digit, so the product cannot overflow 64 bits however long the text is. One
    // above INT_MAX gets through here because a negative number may use it: -2147483648 passes the
    // check after the loop, 2147483648 does not.
    if (magnitude > static_cast<uint64_t>(INT_MAX) + 1) return false;
  }
  if (p == digits) return false;
  if (magnitude > static_cast<uint64_t>(INT_MAX) + (negative ? 1 : 0)) return false;
  while (is_space(*p)) ++p;
  return *p == '\0';
}

void report_config_problems(const SwitchSettings& settings) {
  if (verbose_level < 1) return;
  report_unknown_keys(config_current());
  report_delay(kDelayOnKey, settings.switch_delay_on_ms);
  report_delay(kDelayOffKey, settings.switch_delay_off_ms);
  // The capability list is read as sysfs_read_attr reads it: "<dir>/disp_cap"
  // in a buffer of kSysfsPathBytes.
  char capabilities[kSysfsPathBytes];
  snprintf(capabilities, sizeof capabilities, "%s/%s", settings.hdmi_dev, "disp_cap");
  if (access(capabilities, R_OK) != 0) {
    int error = errno;
    // Two buffers, since both results are used in the same call.
    char dev[kPrintableBytes], file[kPrintableBytes];
    daemon_log(1, "%s '%s': '%s' cannot be read: %s\n", kHdmiDevKey,
               printable(settings.hdmi_dev, dev), printable(capabilities, file), strerror(error));
  }
  report_file(kHdmiStateKey, settings.hdmi_state, R_OK, "read");
  report_file(kVideoModeKey, settings.video_mode, R_OK | W_OK, "read and written");
}

}  // namespace cadenced
}  // namespace voxlet
