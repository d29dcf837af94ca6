/*
 * Turns the driver's mode texts into DisplayMode records and picks the one to switch to. A
 * capability list is split into lines, each is parsed, and recognized modes join a growable
 * ModeList that then owns their name strings. The searches scan that list for modes matching the
 * current size and scan type, and return pointers into its array. Such a pointer stays usable only
 * until the list is next appended to, cleared or freed.
 */
#include "daemon/display_mode.h"

#include <stdlib.h>
#include <string.h>

#include "daemon/daemon_log.h"

namespace voxlet {
namespace cadenced {

namespace {

// Reads decimal digits at *p (none give 0), saturating at INT32_MAX.
int32_t read_decimal(const char** p) {
  int32_t value = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    int32_t digit = **p - '0';
    // Tests before multiplying, so signed overflow cannot occur: after 214748364 a digit 7 still
    // fits, while 8 lowers the limit to 214748363 and saturates. Later digits keep the maximum but
    // are still consumed, leaving *p after the number.
    value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
  }
  return value;
}

int32_t width_for_height(int32_t height) {
  switch (height) {
    case 480: return 640;
    case 576: return 720;
    case 720: return 1280;
    case 1080: return 1920;
    case 2160: return 3840;
    default: return 0;
  }
}

// Takes over mode.name only when it returns true. On a failed realloc the old array and count are
// untouched, and the caller must still free the name.
bool mode_list_append(ModeList* list, const DisplayMode& mode) {
  if (list->count == list->capacity) {
    uint32_t capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    void* grown = realloc(list->modes, capacity * sizeof(DisplayMode));
    if (grown == nullptr) return false;
    list->modes = static_cast<DisplayMode*>(grown);
    list->capacity = capacity;
  }
  list->modes[list->count++] = mode;
  return true;
}

const char* scan_suffix(int32_t interlaced) { return interlaced ? ", interlaced" : ""; }

}  // namespace

bool display_mode_equal(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.refresh_hz == b.refresh_hz &&
         a.interlaced == b.interlaced;
}

// A return of 0 can leave *mode partly filled, so its fields count only after a 1.
int parse_display_mode(const char* text, DisplayMode* mode) {
  *mode = DisplayMode{};
  const char* p = text;
  if (strncmp(p, "smpte", 5) == 0) {
    mode->width = 3840;
    mode->height = 2160;
    p += 5;
  } else {
    int32_t number = read_decimal(&p);
    if (*p == 'x') {
      ++p;
      mode->width = number;
      mode->height = read_decimal(&p);
    } else {
      mode->height = number;
      mode->width = width_for_height(number);
      // Also rejects text with no leading digits, which reads as height 0.
      if (mode->width == 0) return 0;
    }
  }
  if (*p == 'i') {
    mode->interlaced = 1;
  } else if (*p != 'p') {
    return 0;
  }
  ++p;
  mode->refresh_hz = read_decimal(&p);
  return 1;
}

void mode_list_clear(ModeList* list) {
  for (uint32_t i = 0; i < list->count; ++i) free(list->modes[i].name);
  list->count = 0;
}

void mode_list_free(ModeList* list) {
  mode_list_clear(list);
  free(list->modes);
  *list = ModeList{};
}

void mode_list_parse(const char* text, ModeList* list) {
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') return;
    const char* end = p + strcspn(p, "\r\n");
    size_t length = static_cast<size_t>(end - p);
    if (length > 0 && p[length - 1] == '*') --length;
    char* name = static_cast<char*>(malloc(length + 1));
    if (name != nullptr) {
      memcpy(name, p, length);
      name[length] = '\0';
      DisplayMode mode;
      if (parse_display_mode(name, &mode)) {
        // Set after parsing, because the parser resets the name to null.
        mode.name = name;
        if (mode_list_append(list, mode)) {
          daemon_log(2, "adding supported mode %s: %dx%d@%dhz%s\n", name, mode.width,
                     mode.height, mode.refresh_hz, scan_suffix(mode.interlaced));
          // The list owns the string now; null turns the free below into a no-op, which otherwise
          // releases rejected or unappended names.
          name = nullptr;
        }
      }
      free(name);
    }
    // The next line starts after the next newline.
    const char* newline = strchr(end, '\n');
    if (newline == nullptr) return;
    p = newline + 1;
  }
}

int32_t display_mode_score(int32_t refresh_hz, uint32_t target_q8) {
  if (target_q8 == 0) return -1;
  // refresh * 65536 in 32-bit unsigned arithmetic, wrapping for absurd rates.
  uint32_t ratio_q8 = static_cast<uint32_t>(refresh_hz) * 65536u / target_q8;
  int32_t bonus = 0;
  // For a 24 Hz target (6144), 48 Hz gives 512, halved once to 256: score 8 + 128 = 136, ahead of
  // 128 for 24 Hz itself. 60 Hz gives 640, halved to 320, and is refused.
  while (ratio_q8 > 384) {
    ratio_q8 /= 2;
    bonus += 8;
  }
  int32_t deviation = ratio_q8 > 256 ? static_cast<int32_t>(ratio_q8 - 256)
                                     : static_cast<int32_t>(256 - ratio_q8);
  if (deviation > 2) return -1;
  return bonus + (2 - deviation) * 64;
}

const DisplayMode* best_display_mode(const ModeList& list, const DisplayMode& current,
                                     uint32_t target_q8) {
  const DisplayMode* best = nullptr;
  int32_t best_score = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    const DisplayMode& m = list.modes[i];
    if (m.width != current.width || m.height != current.height ||
        m.interlaced != current.interlaced) {
      continue;
    }
    int32_t score = display_mode_score(m.refresh_hz, target_q8);
    // Starting from 0 with a strict comparison shuts out both -1 and 0, and keeps the earlier of
    // two equal modes.
    if (score > best_score) {
      best_score = score;
      best = &m;
    }
  }
  return best;
}

const DisplayMode* mode_with_refresh(const ModeList& list, const DisplayMode& current,
                                     uint32_t refresh_hz) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const DisplayMode& m = list.modes[i];
    if (m.width == current.width && m.height == current.height &&
        m.interlaced == current.interlaced && m.refresh_hz >= 0 &&
        static_cast<uint32_t>(m.refresh_hz) == refresh_hz) {
      return &m;
    }
  }
  return nullptr;
}

}  // namespace cadenced
}  // namespace voxlet
