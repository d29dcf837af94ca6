// Schema tables of the endpointer's configuration records.
#include "voxlet/structs/endpointer_configs.h"
#include "voxlet/structs/schema_registry.h"

namespace voxlet {

namespace {

// All eight rows are kInt32 with a trailing value, so none is marked required.
constexpr FieldSchema kEndpointerMachineFields[] = {
    VOXLET_SCALAR(EndpointerMachineConfig, 1, endpoint_margin, kInt32, 20),
    VOXLET_SCALAR(EndpointerMachineConfig, 2, onset_window, kInt32, 15),
    VOXLET_SCALAR(EndpointerMachineConfig, 3, speech_on_window, kInt32, 40),
    VOXLET_SCALAR(EndpointerMachineConfig, 4, offset_window, kInt32, 15),
    VOXLET_SCALAR(EndpointerMachineConfig, 5, onset_detect_dur, kInt32, 9),
    VOXLET_SCALAR(EndpointerMachineConfig, 6, onset_confirm_dur, kInt32, 8),
    VOXLET_SCALAR(EndpointerMachineConfig, 7, on_maintain_dur, kInt32, 10),
    VOXLET_SCALAR(EndpointerMachineConfig, 8, offset_confirm_dur, kInt32, 12),
};

// Fields 1, 4 and 5 are the required ones; the scalar among them uses the _REQ macro, which takes
// no trailing value. Row 6 keeps id 6 occupied, so a new field needs another id.
constexpr FieldSchema kDnnEndpointerFields[] = {
    VOXLET_SCALAR_REQ(DnnEndpointerConfig, 1, threshold, kFloat32),
    VOXLET_SCALAR(DnnEndpointerConfig, 2, num_targets, kInt32, 2),
    VOXLET_SCALAR(DnnEndpointerConfig, 3, target_class, kInt32, 0),
    VOXLET_NESTED(DnnEndpointerConfig, 4, frontend_config, kRequired),
    VOXLET_NESTED(DnnEndpointerConfig, 5, ep_machine_config, kRequired),
    VOXLET_SCALAR(DnnEndpointerConfig, 6, OBSOLETE_stacker_step, kInt32, 0),
};

}  // namespace

VOXLET_DEFINE_SCHEMA(EndpointerMachineConfig, kNoHeader, kEndpointerMachineFields);
VOXLET_DEFINE_SCHEMA(DnnEndpointerConfig, kNoHeader, kDnnEndpointerFields);

SchemaList endpointer_config_schemas() {
  // Holds only the two schemas defined in this namespace block. The front end's schemas, which the
  // header also brings in, are listed by frontend_config_schemas.
  static const StructSchema* const kAll[] = {
      &kDnnEndpointerConfigSchema,
      &kEndpointerMachineConfigSchema,
  };
  // Two entries give a count of 2, taken from the array's size so that it cannot drift from the
  // contents.
  return {kAll, sizeof kAll / sizeof kAll[0]};
}

}  // namespace voxlet
