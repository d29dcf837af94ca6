// The library's run-time data builders for loaded models.
//
// These are the call sites of the components' builders: the hotword one runs
// micro_hotword_data_init (with the sample rate and two zero parameters, the
// minor-version adjustments of the three network configurations, and the check
// that the fine hotword data exists); the endpointer one runs the DNN
// endpointer's data builder (dnn_endpointer_data_init).
#include "voxlet/endpointer/dnn_endpointer.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {

void* build_hotword_data(const MicroHotwordDataFile* file, int32_t sample_rate,
                         int32_t num_channels, Arena* arena) {
  return micro_hotword_data_from_file(file, sample_rate, num_channels, arena);
}

void* build_endpointer_data(const DnnEndpointerDataFile* file, int32_t sample_rate, Arena* arena) {
  DnnEndpointerParams params{FrontendParams{sample_rate}};
  return dnn_endpointer_data_init(file, &params, arena);
}

void release_endpointer_data(void* data) {
  dnn_endpointer_data_release(static_cast<DnnEndpointerData*>(data));
}

}  // namespace voxlet
