// Schemas of the front end's configuration records (voxlet/frontend/config.h).
// The tables are in frontend_configs_schema.cc.
#ifndef VOXLET_STRUCTS_FRONTEND_CONFIGS_H_
#define VOXLET_STRUCTS_FRONTEND_CONFIGS_H_

#include "voxlet/frontend/config.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

VOXLET_DECLARE_SCHEMA(FilterbankConfig)
VOXLET_DECLARE_SCHEMA(SpectralSubtractionConfig)
VOXLET_DECLARE_SCHEMA(AutoGainControlConfig)
VOXLET_DECLARE_SCHEMA(PcanAutoGainControlConfig)
VOXLET_DECLARE_SCHEMA(FrontendConfig)
VOXLET_DECLARE_SCHEMA(FrontendToNNInputStackerConfig)
VOXLET_DECLARE_SCHEMA(FrontendToNNInputConfig)

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_FRONTEND_CONFIGS_H_
