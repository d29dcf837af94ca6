// What every JNI entry point shares: exception helpers, argument checks,
// array pinning, and the lookups and references behind the result objects.
//
// Rules the entry points follow:
//  * A failure that Java can see is a thrown exception plus a neutral return
//    value (0, null, false); after a throw the entry point returns at once.
//  * Arguments are checked in a fixed order: required references not null,
//    byte counts and offsets even, not negative, then offset + length within
//    the array. Negative values would pass the signed bounds test, so they are
//    refused before any native code sees them.
//  * Arrays are accessed in place and released with mode 0 when the native
//    code wrote them, JNI_ABORT when it only read them.
//  * IDs and result objects are obtained once in nativeNew, never while
//    processing.
#ifndef VOXLET_API_JNI_BRIDGE_H_
#define VOXLET_API_JNI_BRIDGE_H_

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace voxlet {
namespace jni {

// Each throws its class with ThrowNew, if FindClass finds it; otherwise the
// exception raised by FindClass stays pending.
void throw_out_of_memory(JNIEnv* env, const char* message);
void throw_no_such_field(JNIEnv* env, const char* message);
void throw_no_such_method(JNIEnv* env, const char* message);
void throw_runtime(JNIEnv* env, const char* message);
void throw_null_pointer(JNIEnv* env, const char* message);
void throw_illegal_argument(JNIEnv* env, const char* message);
void throw_array_index(JNIEnv* env, const char* message);
void throw_illegal_state(JNIEnv* env, const char* message);
void throw_unsupported(JNIEnv* env, const char* message);

// FindClass, or NoClassDefFoundError with the class name and null.
jclass find_class_or_throw(JNIEnv* env, const char* name);

// True for a null reference (or one IsSameObject with null).
bool is_null(JNIEnv* env, jobject object);

// After an allocation failure while copying results to Java: OutOfMemoryError,
// or RuntimeException "Failed to copy C struct to Java object" if that left
// nothing pending.
void throw_copy_failed(JNIEnv* env, const char* message);

// Argument checks. Each returns true when the argument is acceptable and
// otherwise throws and returns false.
//   check_even: IllegalArgumentException with `odd_message`.
//   check_not_negative: IllegalArgumentException "<name> must not be negative".
//   check_within: ArrayIndexOutOfBoundsException with `message` when
//     offset + length (computed without overflow) exceeds the array length.
bool check_even(JNIEnv* env, jint value, const char* odd_message);
bool check_not_negative(JNIEnv* env, jint value, const char* name);
bool check_within(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* message);

// The checks of an (audioBuffer, startByte, lengthBytes) range of 16-bit
// audio, as the endpointer's and the recognizer's nativeProcess take it: not
// null, both values even and not negative, and the range within the array.
bool check_audio_range(JNIEnv* env, jbyteArray audioBuffer, jint startByte, jint lengthBytes);

// The bytes of `array` (not null) in a new 16-byte aligned copy, as the model
// loaders take them (model_copy_alloc; release with model_copy_free), their
// count in *size; null after throwing OutOfMemoryError "Failed to allocate
// internal data buffer".
uint8_t* copy_model_bytes(JNIEnv* env, jbyteArray array, uint32_t* size);

// Field ID lookup that throws NoSuchFieldError "<Class>.<field> with type <sig>".
jfieldID get_field_or_throw(JNIEnv* env, jclass clazz, const char* class_name,
                            const char* field, const char* signature);

// A local reference deleted when it goes out of scope.
template <typename T>
class Local {
 public:
  Local(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~Local() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  T get() const { return ref_; }

 private:
  JNIEnv* env_;
  T ref_;
};

// One field of a result class to look up: name, JNI signature, where its ID goes.
struct FieldSpec {
  const char* name;
  const char* signature;
  jfieldID* id;
};

// Looks up the fields in order; false after throwing NoSuchFieldError
// "<short_name>.<field> with type <signature>" for the first one missing.
template <size_t N>
bool lookup_fields(JNIEnv* env, jclass clazz, const char* short_name,
                   const FieldSpec (&fields)[N]) {
  for (const FieldSpec& f : fields) {
    *f.id = get_field_or_throw(env, clazz, short_name, f.name, f.signature);
    if (*f.id == nullptr) return false;
  }
  return true;
}

// The "()V" constructor of `clazz`; null after throwing NoSuchMethodError
// with `message` (in place of the VM's own error).
jmethodID constructor_or_throw(JNIEnv* env, jclass clazz, const char* message);

// NewObject with a "()V" constructor; null after throwing OutOfMemoryError
// with `message`.
jobject new_object_or_throw(JNIEnv* env, jclass clazz, jmethodID init, const char* message);

// A global reference to `local`; null after throwing OutOfMemoryError with
// `message`.
template <typename T>
T global_or_throw(JNIEnv* env, T local, const char* message) {
  T global = static_cast<T>(env->NewGlobalRef(local));
  if (global == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    throw_out_of_memory(env, message);
  }
  return global;
}

// A byte array pinned for the lifetime of the object (GetByteArrayElements),
// released with the given mode: 0 for arrays the native code wrote,
// JNI_ABORT for arrays it only read.
class PinnedBytes {
 public:
  PinnedBytes(JNIEnv* env, jbyteArray array, jint release_mode)
      : env_(env), array_(array), mode_(release_mode),
        data_(env->GetByteArrayElements(array, nullptr)) {}
  ~PinnedBytes() {
    if (data_ != nullptr) env_->ReleaseByteArrayElements(array_, data_, mode_);
  }
  PinnedBytes(const PinnedBytes&) = delete;
  PinnedBytes& operator=(const PinnedBytes&) = delete;

  bool ok() const { return data_ != nullptr; }
  jbyte* bytes() const { return data_; }
  // The array as 16-bit samples starting at a byte offset (which is even).
  int16_t* samples(jint byte_offset = 0) const {
    return reinterpret_cast<int16_t*>(data_ + byte_offset);
  }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jint mode_;
  jbyte* data_;
};

}  // namespace jni
}  // namespace voxlet

#endif  // VOXLET_API_JNI_BRIDGE_H_
