// The library's run-time data builders for loaded models.
//
// These are the call sites of the components' builders: the hotword one runs
// micro_hotword_data_init (with the sample rate and two zero parameters, the
// minor-version adjustments of the three network configurations, and the check
// that the fine hotword data exists); the endpointer one runs the DNN
// endpointer's data builder. Until those components are linked in, both refuse
// the load after logging why.
#include "voxlet/base/log.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {

void* build_hotword_data(const MicroHotwordDataFile* /*file*/, int32_t /*sample_rate*/,
                         int32_t /*num_channels*/, Arena* /*arena*/) {
  log_message("Hotword run-time data builder is not available.\n");
  return nullptr;
}

void* build_endpointer_data(const DnnEndpointerDataFile* /*file*/, int32_t /*sample_rate*/,
                            Arena* /*arena*/) {
  log_message("Endpointer run-time data builder is not available.\n");
  return nullptr;
}

}  // namespace voxlet
