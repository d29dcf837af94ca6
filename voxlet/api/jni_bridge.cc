/*
 * Turns native failures into pending Java exceptions, checks entry point arguments and performs
 * the lookups that result objects need. The throw_* helpers all funnel into throw_class, and a JNI
 * throw does not unwind native code, so control returns normally and callers must test the bool,
 * ID or reference they get back and leave. Lookups that fail first clear the VM's exception,
 * because FindClass and ThrowNew must not be called while one is pending. No state is kept between
 * calls.
 */
#include "voxlet/api/jni_bridge.h"

#include <cstdint>
#include <cstdio>

#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace jni {

namespace {

// Must be entered with no exception pending, since FindClass is not permitted then.
void throw_class(JNIEnv* env, const char* class_name, const char* message) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) return;  // FindClass left NoClassDefFoundError pending
  env->ThrowNew(clazz, message);
  // DeleteLocalRef is one of the few JNI calls allowed while an exception is pending, so it can
  // follow ThrowNew.
  env->DeleteLocalRef(clazz);
}

}  // namespace

void throw_out_of_memory(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/OutOfMemoryError", message);
}
void throw_no_such_field(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/NoSuchFieldError", message);
}
void throw_no_such_method(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/NoSuchMethodError", message);
}
void throw_runtime(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/RuntimeException", message);
}
void throw_null_pointer(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/NullPointerException", message);
}
void throw_illegal_argument(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/IllegalArgumentException", message);
}
void throw_array_index(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/ArrayIndexOutOfBoundsException", message);
}
void throw_illegal_state(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/IllegalStateException", message);
}
void throw_unsupported(JNIEnv* env, const char* message) {
  throw_class(env, "java/lang/UnsupportedOperationException", message);
}

// The result is a local reference that the caller has to delete, for example by holding it in
// Local.
jclass find_class_or_throw(JNIEnv* env, const char* name) {
  jclass clazz = env->FindClass(name);
  if (clazz == nullptr) {
    env->ExceptionClear();
    throw_class(env, "java/lang/NoClassDefFoundError", name);
  }
  return clazz;
}

bool is_null(JNIEnv* env, jobject object) {
  // The second test catches a weak global reference whose object has been collected: the pointer
  // is not null, yet it compares equal to null.
  return object == nullptr || env->IsSameObject(object, nullptr);
}

void throw_copy_failed(JNIEnv* env, const char* message) {
  throw_out_of_memory(env, message);
  if (env->ExceptionOccurred() == nullptr) {
    throw_runtime(env, "Failed to copy C struct to Java object");
  }
}

bool check_even(JNIEnv* env, jint value, const char* odd_message) {
  // The unsigned cast makes the bit test independent of sign: -3 is refused as odd, while -2
  // passes and is left to check_not_negative.
  if ((static_cast<uint32_t>(value) & 1u) == 0) return true;
  throw_illegal_argument(env, odd_message);
  return false;
}

bool check_not_negative(JNIEnv* env, jint value, const char* name) {
  if (value >= 0) return true;
  char message[128];
  snprintf(message, sizeof message, "%s must not be negative", name);
  throw_illegal_argument(env, message);
  return false;
}

bool check_within(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* message) {
  // Widened before adding: 2147483646 + 2 gives 2147483648 here but would overflow a jint. A range
  // ending exactly at the array length is accepted.
  int64_t end = int64_t{offset} + int64_t{length};
  if (end <= int64_t{env->GetArrayLength(array)}) return true;
  throw_array_index(env, message);
  return false;
}

bool check_audio_range(JNIEnv* env, jbyteArray audioBuffer, jint startByte, jint lengthBytes) {
  if (is_null(env, audioBuffer)) {
    throw_illegal_argument(env, "audio buffer must not be null");
    return false;
  }
  // The && chain stops at the first failure, so at most one exception is raised: startByte 3 with
  // lengthBytes 5 reports only startByte.
  return check_even(env, startByte, "startByte is not 2 byte aligned to sample size") &&
         check_not_negative(env, startByte, "startByte") &&
         check_even(env, lengthBytes, "lengthBytes is not a multiple of 2") &&
         check_not_negative(env, lengthBytes, "lengthBytes") &&
         check_within(env, audioBuffer, startByte, lengthBytes,
                      "startByte + lengthBytes is over the end of the audioBuffer");
}

uint8_t* copy_model_bytes(JNIEnv* env, jbyteArray array, uint32_t* size) {
  const jsize length = env->GetArrayLength(array);
  *size = static_cast<uint32_t>(length);
  uint8_t* copy = model_copy_alloc(*size);
  if (copy == nullptr) {
    throw_out_of_memory(env, "Failed to allocate internal data buffer");
    return nullptr;
  }
  // The copy lets the model outlive the Java array and ignore later writes to it. The region spans
  // exactly the array's length, so it cannot be out of bounds.
  env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(copy));
  return copy;
}

jfieldID get_field_or_throw(JNIEnv* env, jclass clazz, const char* class_name,
                            const char* field, const char* signature) {
  jfieldID id = env->GetFieldID(clazz, field, signature);
  if (id == nullptr) {
    env->ExceptionClear();  // replace the VM's own error with the library's message
    char message[256];
    // Yields, for example, "SorvekEndpointerResult.bytesConsumed with type I"; snprintf cuts
    // longer text to 255 characters.
    snprintf(message, sizeof message, "%s.%s with type %s", class_name, field, signature);
    throw_no_such_field(env, message);
  }
  return id;
}

jmethodID constructor_or_throw(JNIEnv* env, jclass clazz, const char* message) {
  jmethodID id = env->GetMethodID(clazz, "<init>", "()V");
  if (id == nullptr) {
    env->ExceptionClear();  // the library's message replaces the VM's
    throw_no_such_method(env, message);
  }
  return id;
}

jobject new_object_or_throw(JNIEnv* env, jclass clazz, jmethodID init, const char* message) {
  jobject object = env->NewObject(clazz, init);
  if (object == nullptr) {
    // Whatever NewObject left pending is dropped, so a null result reaches Java as
    // OutOfMemoryError whatever its cause.
    env->ExceptionClear();
    throw_out_of_memory(env, message);
  }
  return object;
}

}  // namespace jni
}  // namespace voxlet
