// Native methods of com.sorvek.voxlet.SorvekEndpointer: one running
// endpointer over a SorvekEndpointerData's model.
//
// Each nativeProcess call offers a byte range of 16-bit audio and runs at
// most one processing step. The same SorvekEndpointerResult object is
// returned by every call: it is created once in nativeNew, held by a global
// reference, and overwritten only when a step was processed (bytes consumed
// since creation or reset, start time of the current event in ms, the
// event). A call that processed no step returns it unchanged; such a call
// has taken every byte it was offered, and its bytes appear in
// bytesConsumed at the next processed step.
#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "voxlet/api/jni_bridge.h"
#include "voxlet/api/sorvek_endpointer_data.h"
#include "voxlet/base/arena.h"
#include "voxlet/endpointer/dnn_endpointer.h"

namespace voxlet {
namespace {

constexpr const char* kDataClass = "com/sorvek/voxlet/SorvekEndpointerData";
constexpr const char* kResultClass = "com/sorvek/voxlet/SorvekEndpointer$SorvekEndpointerResult";

// The native instance: a zero-filled system allocation embedding the arena
// of its state.
struct EndpointerInstance {
  const LoadedModel* model;  // borrowed from the data object
  DnnEndpointerState* state;
  Arena arena;
  int64_t event_timestamp_ms;
  int32_t endpointer_event;
  uint32_t bytes_consumed;  // since creation or reset; reported as int32 (wraps after 2 GiB)
  jobject result;           // global reference
  jfieldID bytes_consumed_field;
  jfieldID event_timestamp_ms_field;
  jfieldID endpointer_event_field;
};

EndpointerInstance* from_handle(jlong handle) {
  return reinterpret_cast<EndpointerInstance*>(static_cast<intptr_t>(handle));
}

void destroy(JNIEnv* env, EndpointerInstance* instance) {
  if (instance->result != nullptr) env->DeleteGlobalRef(instance->result);
  dnn_endpointer_state_release(instance->state);
  arena_release(&instance->arena);  // zero-filled (never initialised) arenas release nothing
  free(instance);
}

void write_result(JNIEnv* env, const EndpointerInstance* instance) {
  env->SetIntField(instance->result, instance->bytes_consumed_field,
                   static_cast<jint>(instance->bytes_consumed));
  env->SetLongField(instance->result, instance->event_timestamp_ms_field,
                    instance->event_timestamp_ms);
  env->SetIntField(instance->result, instance->endpointer_event_field, instance->endpointer_event);
}

// Looks up the result class, its three fields and constructor, and creates
// the result object. False after throwing.
bool create_result(JNIEnv* env, EndpointerInstance* instance) {
  jni::Local<jclass> clazz(env, jni::find_class_or_throw(env, kResultClass));
  if (clazz.get() == nullptr) return false;
  if (!jni::lookup_fields(env, clazz.get(), "SorvekEndpointerResult",
                          {{"bytesConsumed", "I", &instance->bytes_consumed_field},
                           {"eventTimestampMs", "J", &instance->event_timestamp_ms_field},
                           {"endpointerEvent", "I", &instance->endpointer_event_field}})) {
    return false;
  }
  jmethodID init =
      jni::constructor_or_throw(env, clazz.get(), "void constructor for SorvekEndpointerResult");
  if (init == nullptr) return false;
  const char* kNoMemory = "Failed to allocate native SorvekEndpointerResult";
  jni::Local<jobject> local(env, jni::new_object_or_throw(env, clazz.get(), init, kNoMemory));
  if (local.get() == nullptr) return false;
  instance->result = jni::global_or_throw(env, local.get(), kNoMemory);
  return instance->result != nullptr;
}

}  // namespace
}  // namespace voxlet

using voxlet::EndpointerInstance;
namespace jni = voxlet::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_sorvek_voxlet_SorvekEndpointer_nativeNew(JNIEnv* env, jclass,
                                                                         jobject endpointerData) {
  if (jni::is_null(env, endpointerData)) {
    jni::throw_null_pointer(env, "endpointerData is null.");
    return 0;
  }
  jclass data_class = env->FindClass(voxlet::kDataClass);
  if (data_class == nullptr) {
    // FindClass has raised NoClassDefFoundError; that one stays.
    if (!env->ExceptionCheck()) {
      jni::throw_no_such_field(env, "Unable to get class for SorvekEndpointerData");
    }
    return 0;
  }
  jfieldID handle_field = env->GetFieldID(data_class, "nativeEndpointerData", "J");
  if (handle_field == nullptr) {
    env->ExceptionClear();
    env->DeleteLocalRef(data_class);
    jni::throw_no_such_field(env, "Unable to get field id for nativeEndpointerData");
    return 0;
  }
  jlong data_handle = env->GetLongField(endpointerData, handle_field);
  env->DeleteLocalRef(data_class);
  if (data_handle == 0) {
    jni::throw_null_pointer(env, "Provided endpointerData appears to have been deleted");
    return 0;
  }

  auto* instance = static_cast<EndpointerInstance*>(calloc(1, sizeof(EndpointerInstance)));
  if (instance == nullptr) {
    jni::throw_out_of_memory(env, "Failed to allocate native endpointer recognizer");
    return 0;
  }
  instance->model = voxlet::endpointer_data_from_handle(data_handle)->model;
  const auto* data = static_cast<const voxlet::DnnEndpointerData*>(instance->model->data);
  if (!voxlet::arena_init_heap(&instance->arena) ||
      (instance->state = voxlet::dnn_endpointer_state_create(data, &instance->arena)) == nullptr) {
    voxlet::destroy(env, instance);
    jni::throw_illegal_argument(env, "Error creating endpointer state");
    return 0;
  }
  instance->event_timestamp_ms = 0;
  instance->endpointer_event = 0;
  instance->bytes_consumed = 0;
  if (!voxlet::create_result(env, instance)) {
    voxlet::destroy(env, instance);
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(instance));
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekEndpointer_nativeClose(JNIEnv* env, jclass,
                                                                          jlong handle) {
  if (handle == 0) return;
  voxlet::destroy(env, voxlet::from_handle(handle));
}

JNIEXPORT jobject JNICALL Java_com_sorvek_voxlet_SorvekEndpointer_nativeProcess(
    JNIEnv* env, jclass, jlong handle, jbyteArray audioBuffer, jint startByte, jint lengthBytes) {
  if (handle == 0) {
    jni::throw_illegal_state(env, "SorvekEndpointer has been closed");
    return nullptr;
  }
  if (!jni::check_audio_range(env, audioBuffer, startByte, lengthBytes)) return nullptr;
  EndpointerInstance* instance = voxlet::from_handle(handle);
  int processed = 0;
  int32_t consumed = 0;
  int64_t timestamp_ms = 0;
  int32_t event = 0;
  {
    jni::PinnedBytes audio(env, audioBuffer, JNI_ABORT);
    if (!audio.ok()) return nullptr;  // the VM has thrown OutOfMemoryError
    processed = voxlet::dnn_endpointer_process(instance->state, audio.samples(startByte),
                                               lengthBytes / 2, &consumed, &timestamp_ms, &event);
  }
  instance->bytes_consumed += 2u * static_cast<uint32_t>(consumed);
  if (processed) {
    instance->event_timestamp_ms = timestamp_ms;
    instance->endpointer_event = event;
    voxlet::write_result(env, instance);
  }
  return instance->result;
}

JNIEXPORT void JNICALL Java_com_sorvek_voxlet_SorvekEndpointer_nativeReset(JNIEnv* env, jclass,
                                                                          jlong handle) {
  if (handle == 0) {
    jni::throw_illegal_state(env, "SorvekEndpointer has been closed");
    return;
  }
  EndpointerInstance* instance = voxlet::from_handle(handle);
  voxlet::dnn_endpointer_state_reset(instance->state);
  instance->event_timestamp_ms = 0;
  instance->endpointer_event = 0;
  instance->bytes_consumed = 0;
  voxlet::write_result(env, instance);
}

}  // extern "C"
