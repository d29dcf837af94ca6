// Schemas of the echo canceller's configuration records: the aligner and the
// stream (voxlet/echo_canceller/config.h) and the erasers
// (voxlet/echo_canceller_legacy/config.h). The tables are in
// echo_canceller_configs_schema.cc.
#ifndef VOXLET_STRUCTS_ECHO_CANCELLER_CONFIGS_H_
#define VOXLET_STRUCTS_ECHO_CANCELLER_CONFIGS_H_

#include "voxlet/echo_canceller/config.h"
#include "voxlet/echo_canceller_legacy/config.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

VOXLET_DECLARE_SCHEMA(EmptyStruct)
VOXLET_DECLARE_SCHEMA(CrossCorrelationConfig)
VOXLET_DECLARE_SCHEMA(SubbandEraserConfig)
VOXLET_DECLARE_SCHEMA(LPCEraserConfig)
VOXLET_DECLARE_SCHEMA(EraserConfig)
VOXLET_DECLARE_SCHEMA(AlignerConfig)
VOXLET_DECLARE_SCHEMA(EchoCancellerConfig)

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_ECHO_CANCELLER_CONFIGS_H_
