// The native record behind a com.sorvek.voxlet.SorvekHotwordData handle,
// shared with the SorvekHotwordRecognizer entry points, which borrow its
// model; and the conversion of model texts (model id, phrases) for Java.
#ifndef VOXLET_API_SORVEK_HOTWORD_DATA_H_
#define VOXLET_API_SORVEK_HOTWORD_DATA_H_

#include <cstdint>

#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {

// A zero-filled system allocation. `model` lives in its own arena and refers
// into `copy` (the 16-byte aligned copy of the model bytes), which is freed
// after the model.
struct HotwordDataInstance {
  LoadedModel* model;  // model->data is the MicroHotwordData
  uint8_t* copy;
  uint32_t size;
  int32_t num_channels;   // interleaved channels of the audio the recognizers receive
  int32_t channel_to_use; // the channel a single-input network listens to
};

inline HotwordDataInstance* hotword_data_from_handle(int64_t handle) {
  return reinterpret_cast<HotwordDataInstance*>(static_cast<intptr_t>(handle));
}

inline MicroHotwordData* hotword_data_of(const HotwordDataInstance* instance) {
  return static_cast<MicroHotwordData*>(instance->model->data);
}

// Bytes a text of `length` model bytes needs after jni_text, terminator
// included: a four-byte UTF-8 sequence becomes a six-byte surrogate pair.
inline uint32_t jni_text_capacity(uint32_t length) { return length + length / 2 + 1; }

// Converts model bytes (meant as UTF-8, but from outside: neither valid nor
// terminated for certain) into the modified UTF-8 that NewStringUTF takes:
// the bytes up to the first zero byte or `length`; well-formed one- to
// three-byte sequences are kept, four-byte sequences become surrogate pairs,
// and every other byte becomes '?'. `out` has jni_text_capacity(length)
// bytes and receives a zero-terminated text. Allocates nothing.
void jni_text(const uint8_t* bytes, uint32_t length, char* out);

}  // namespace voxlet

#endif  // VOXLET_API_SORVEK_HOTWORD_DATA_H_
