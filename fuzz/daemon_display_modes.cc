// Any bytes as the HDMI transmitter's capability list (and as a current
// mode): parsing and scoring never crash, and the best mode always has the
// current mode's resolution and scan type.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "daemon/display_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxlet::cadenced;
  if (size < 4) return 0;
  // The first four bytes: the target rate (Q8).
  uint32_t target_q8 = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  char* text = static_cast<char*>(malloc(size - 4 + 1));
  if (text == nullptr) return 0;
  memcpy(text, data + 4, size - 4);
  text[size - 4] = '\0';

  ModeList list{};
  mode_list_parse(text, &list);
  mode_list_parse(text, &list);  // appended twice: the same modes again
  if (list.count % 2 != 0) abort();
  DisplayMode current;
  if (!parse_display_mode(text, &current)) {
    current = list.count > 0 ? list.modes[0] : DisplayMode{};
    current.name = nullptr;
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    int32_t score = display_mode_score(list.modes[i].refresh_hz, target_q8);
    if (score < -1 || score > 128 + 8 * 32) abort();
  }
  const DisplayMode* best = best_display_mode(list, current, target_q8);
  if (best != nullptr && (best->width != current.width || best->height != current.height ||
                          best->interlaced != current.interlaced)) {
    abort();
  }
  mode_list_free(&list);
  free(text);
  return 0;
}
