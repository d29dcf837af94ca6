// Native methods of com.sorvek.voxlet.SorvekEndpointerData: a loaded
// endpointer model.
//
// nativeNew copies the model bytes into a 16-byte aligned native buffer and
// loads them (decoding, checksum, run-time data for the given sample rate);
// the handle is the address of an EndpointerDataInstance. Endpointers read
// the handle from the Java field nativeEndpointerData and borrow the model,
// so the data object is closed after them.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "voxlet/api/jni_bridge.h"
#include "voxlet/api/sorvek_endpointer_data.h"
#include "voxlet/endpointer/dnn_endpointer.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace {

void destroy(EndpointerDataInstance* instance) {
  if (instance->model != nullptr) {
    dnn_endpointer_data_release(static_cast<DnnEndpointerData*>(instance->model->data));
    loaded_model_release(instance->model);
  }
  model_copy_free(instance->copy);
  free(instance);
}

// Length of a well-formed modified UTF-8 sequence starting at p (at most
// `left` bytes), or 0. NUL never reaches here; four-byte forms do not exist
// in modified UTF-8.
size_t utf8_sequence(const uint8_t* p, size_t left) {
  auto continuation = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (p[0] < 0x80) return 1;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) return continuation(1) ? 2 : 0;
  if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (p[0] == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    return 3;
  }
  return 0;
}

// The model id as text for NewStringUTF: its bytes up to the first zero byte
// (the checksum's terminator) or its end, with every byte that does not
// belong to a well-formed sequence replaced by '?'. Model ids come from
// outside: they need not be terminated or valid text.
std::string model_id_text(const uint8_t* id, uint16_t length) {
  std::string text;
  size_t end = 0;
  while (end < length && id[end] != 0) ++end;
  for (size_t i = 0; i < end;) {
    size_t n = utf8_sequence(id + i, end - i);
    if (n == 0) {
      text.push_back('?');
      ++i;
    } else {
      text.append(reinterpret_cast<const char*>(id + i), n);
      i += n;
    }
  }
  return text;
}

}  // namespace
}  // namespace voxlet

using voxlet::EndpointerDataInstance;
namespace jni = voxlet::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_SorvekEndpointerData_nativeNew(
    JNIEnv* env, jclass, jbyteArray endpointerDataBytes, jint sampleRate) {
  if (jni::is_null(env, endpointerDataBytes)) {
    jni::throw_illegal_argument(env, "endpointerDataBytes must not be null");
    return 0;
  }
  auto* instance = static_cast<EndpointerDataInstance*>(calloc(1, sizeof(EndpointerDataInstance)));
  if (instance == nullptr) {
    jni::throw_out_of_memory(env, "Failed to allocate native endpointer data");
    return 0;
  }
  instance->copy = jni::copy_model_bytes(env, endpointerDataBytes, &instance->size);
  if (instance->copy == nullptr) {
    voxlet::destroy(instance);
    return 0;
  }
  instance->model = voxlet::load_endpointer_model(instance->copy, instance->size, sampleRate);
  if (instance->model == nullptr) {
    voxlet::destroy(instance);
    jni::throw_illegal_argument(env, "Error parsing endpointer data buffer");
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(instance));
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekEndpointerData_nativeClose(JNIEnv*, jclass,
                                                                              jlong handle) {
  if (handle == 0) return;
  voxlet::destroy(voxlet::endpointer_data_from_handle(handle));
}

JNIEXPORT jint JNICALL Java_com_sorvek_voxlet_SorvekEndpointerData_nativeIdealBufferBytes(
    JNIEnv* env, jclass, jlong handle) {
  if (handle == 0) {
    jni::throw_null_pointer(env, "SorvekEndpointerData is not valid");
    return 0;
  }
  const auto* data = static_cast<const voxlet::DnnEndpointerData*>(
      voxlet::endpointer_data_from_handle(handle)->model->data);
  return voxlet::dnn_endpointer_step_bytes(data);
}

JNIEXPORT jstring JNICALL Java_com_sorvek_voxlet_SorvekEndpointerData_nativeGetEndpointerModelId(
    JNIEnv* env, jclass, jlong handle) {
  if (handle == 0) {
    jni::throw_null_pointer(env, "SorvekEndpointerData is not valid");
    return nullptr;
  }
  const voxlet::LoadedModel* model = voxlet::endpointer_data_from_handle(handle)->model;
  if (model->model_id == nullptr || model->model_id_length == 0) return nullptr;
  std::string text = voxlet::model_id_text(model->model_id, model->model_id_length);
  jstring s = env->NewStringUTF(text.c_str());
  if (s == nullptr && !env->ExceptionCheck()) {
    jni::throw_copy_failed(env, "Failed to allocate the model id string");
  }
  return s;
}

}  // extern "C"
