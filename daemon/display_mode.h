// Display modes of the HDMI output: parsing the driver's mode texts, the list
// of supported modes, and the scoring that picks the mode whose refresh rate
// best fits a frame rate.
//
// Rates: a frame rate or target is unsigned Q8 (units of 1/256 Hz); a mode's
// own refresh rate is a whole number of Hz.
//
// Mode texts: "smpte" (3840 x 2160), or "<width>x<height>", or "<height>" with
// the width implied for 480, 576, 720, 1080 and 2160 lines; then "i"
// (interlaced) or "p" (progressive); then the refresh rate in Hz (no digits
// give 0); anything after that, such as "hz", is ignored. So 1080p60hz is
// 1920 x 1080 progressive at 60 Hz and 576i50hz 720 x 576 interlaced at 50 Hz.
#ifndef CADENCED_DISPLAY_MODE_H_
#define CADENCED_DISPLAY_MODE_H_

#include <stdint.h>

namespace voxlet {
namespace cadenced {

struct DisplayMode {
  char* name;  // the driver's own text (heap, owned by the list), or null
  int32_t width;
  int32_t height;
  int32_t refresh_hz;
  int32_t interlaced;  // 0 or 1
};

// Same width, height, refresh rate and scan type (the name is not compared).
bool display_mode_equal(const DisplayMode& a, const DisplayMode& b);

// Fills *mode (zeroed first, name null) from `text`; 1 if recognized, else 0.
int parse_display_mode(const char* text, DisplayMode* mode);

// Growable array of modes, in capability-list order; owns the names.
struct ModeList {
  DisplayMode* modes;
  uint32_t count;
  uint32_t capacity;
};

// Frees every name; count 0 (the storage is kept for the next read).
void mode_list_clear(ModeList* list);
// mode_list_clear and the storage itself.
void mode_list_free(ModeList* list);

// Appends the recognized modes of a capability list, one mode per line:
// leading spaces, tabs, carriage returns and newlines are skipped, the text
// ends at a carriage return or newline, and a trailing "*" (the mode in use)
// is dropped. Logs "adding supported mode ..." at level 2 for each.
void mode_list_parse(const char* text, ModeList* list);

// Score of a mode refreshing at `refresh_hz` for target `target_q8`, or -1
// when it is no candidate. The ratio refresh / target in Q8 is halved while
// above 1.5, each halving earning 8; each 1/256 of deviation from 1 costs
// 64, and a deviation above 2/256 rules the mode out:
//   score = 8 * halvings + (2 - |ratio_q8 - 256|) * 64.
int32_t display_mode_score(int32_t refresh_hz, uint32_t target_q8);

// The best-scoring mode among those with the current mode's width, height
// and scan type (first of equal scores; a score of 0 never wins), or null.
const DisplayMode* best_display_mode(const ModeList& list, const DisplayMode& current,
                                     uint32_t target_q8);

// The first mode with the current mode's width, height and scan type that
// refreshes at exactly `refresh_hz`, or null.
const DisplayMode* mode_with_refresh(const ModeList& list, const DisplayMode& current,
                                     uint32_t refresh_hz);

// Whole and hundredth parts of a Q8 rate, both truncated ("%u.%02u").
inline uint32_t q8_whole(uint32_t rate_q8) { return rate_q8 / 256; }
inline uint32_t q8_hundredths(uint32_t rate_q8) { return (rate_q8 % 256) * 100 / 256; }

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_DISPLAY_MODE_H_
