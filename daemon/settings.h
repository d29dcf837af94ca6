// The daemon's five settings, read from the current configuration with their
// defaults, and the report of what looks wrong in them.
//
// A setting that looks wrong is still used as it stands (an unknown key is
// ignored, a delay that is no number is read with atoi semantics, a path that
// does not exist is tried at every switch all the same); with -v the daemon
// says so once at start-up, so that a typing error does not go unnoticed.
#ifndef CADENCED_SETTINGS_H_
#define CADENCED_SETTINGS_H_

#include "daemon/frame_rate.h"

namespace voxlet {
namespace cadenced {

// The settings from the current configuration (defaults where a key is
// absent). The strings belong to the configuration store or are literals.
SwitchSettings settings_from_config();

// At verbosity 1 or more, logs one line for each key the daemon does not
// know (in file order, the first 20, then their number), each delay that is
// not a whole number in the int range (leading and trailing white space
// aside), and each path that cannot be used: the `disp_cap` attribute of
// `hdmi.dev` or the `hdmi.state` file cannot be read, the `video.mode` file
// cannot be read and written. Control characters in keys and values are
// shown as escapes (\r, \x01).
void report_config_problems(const SwitchSettings& settings);

// Whether `text` reads as a whole number exactly: optional white space, an
// optional sign, decimal digits within the int range, optional white space.
bool config_text_is_int(const char* text);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_SETTINGS_H_
