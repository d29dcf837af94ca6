// Schemas of the endpointer's configuration records
// (voxlet/endpointer/config.h). The tables are in endpointer_configs_schema.cc.
#ifndef VOXLET_STRUCTS_ENDPOINTER_CONFIGS_H_
#define VOXLET_STRUCTS_ENDPOINTER_CONFIGS_H_

#include "voxlet/endpointer/config.h"
#include "voxlet/structs/frontend_configs.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

VOXLET_DECLARE_SCHEMA(EndpointerMachineConfig)
VOXLET_DECLARE_SCHEMA(DnnEndpointerConfig)

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_ENDPOINTER_CONFIGS_H_
