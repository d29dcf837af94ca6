// Schemas of the hotword detector's configuration records
// (voxlet/hotword/config.h). The tables are in hotword_configs_schema.cc.
#ifndef VOXLET_STRUCTS_HOTWORD_CONFIGS_H_
#define VOXLET_STRUCTS_HOTWORD_CONFIGS_H_

#include "voxlet/hotword/config.h"
#include "voxlet/structs/frontend_configs.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

VOXLET_DECLARE_SCHEMA(ThresholdTableEntryConfig)
VOXLET_DECLARE_SCHEMA(HotwordConfig)
VOXLET_DECLARE_SCHEMA(TargetConfig)
VOXLET_DECLARE_SCHEMA(DeepHotwordConfig)
VOXLET_DECLARE_SCHEMA(ConfidenceIntervalConfig)
VOXLET_DECLARE_SCHEMA(DeepVerifierConfig)
VOXLET_DECLARE_SCHEMA(MicroHotwordConfig)

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_HOTWORD_CONFIGS_H_
