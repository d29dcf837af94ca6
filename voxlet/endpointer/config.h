// Serialized configuration records of the DNN endpointer and its state machine.
//
// Window and duration values count endpointer processing steps (one front-end
// stacker step each); the machine itself does not know their duration. None of
// them is validated on decode.
#ifndef VOXLET_ENDPOINTER_CONFIG_H_
#define VOXLET_ENDPOINTER_CONFIG_H_

#include <cstdint>

#include "voxlet/frontend/config.h"

namespace voxlet {

// Speech onset/offset state machine. All fields are optional.
struct EndpointerMachineConfig {
  int32_t endpoint_margin;     // frames added around speech; default 20
  int32_t onset_window;        // window for onset counting; default 15
  int32_t speech_on_window;    // window for maintaining speech; default 40
  int32_t offset_window;       // window for offset counting; default 15
  int32_t onset_detect_dur;    // speech count that makes an onset possible; default 9
  int32_t onset_confirm_dur;   // speech count that confirms an onset; default 8
  int32_t on_maintain_dur;     // speech count that keeps speech going; default 10
  int32_t offset_confirm_dur;  // frames of trailing context before the end; default 12
};

// The network-driven endpointer.
struct DnnEndpointerConfig {
  float threshold;                            // speech posterior threshold, fraction of 1
                                              // (required)
  int32_t num_targets;                        // read, not used; default 2
  int32_t target_class;                       // network output compared with the threshold;
                                              // default 0
  FrontendConfig frontend_config;             // required
  EndpointerMachineConfig ep_machine_config;  // required
  int32_t OBSOLETE_stacker_step;              // read, not used; default 0
};

}  // namespace voxlet

#endif  // VOXLET_ENDPOINTER_CONFIG_H_
