// The native record behind a com.sorvek.voxlet.SorvekEndpointerData handle,
// shared with the SorvekEndpointer entry points, which borrow its model.
#ifndef VOXLET_API_SORVEK_ENDPOINTER_DATA_H_
#define VOXLET_API_SORVEK_ENDPOINTER_DATA_H_

#include <cstdint>

#include "voxlet/structs/loaded_model.h"

namespace voxlet {

// A zero-filled system allocation. `model` lives in its own arena and refers
// into `copy` (the 16-byte aligned copy of the model bytes), which is freed
// after the model.
struct EndpointerDataInstance {
  LoadedModel* model;  // model->data is the DnnEndpointerData
  uint8_t* copy;
  uint32_t size;
};

inline EndpointerDataInstance* endpointer_data_from_handle(int64_t handle) {
  return reinterpret_cast<EndpointerDataInstance*>(static_cast<intptr_t>(handle));
}

}  // namespace voxlet

#endif  // VOXLET_API_SORVEK_ENDPOINTER_DATA_H_
