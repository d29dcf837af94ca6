/*
 * Models the part of a Java VM that JNI code sees: a function table whose entries act on plain C++
 * objects. A JNI call enters a static function of Callbacks, which gets the FakeJvm back from the
 * JNIEnv pointer, notes misuse and then usually carries on, so that one run can report several
 * mistakes. References and IDs are the addresses of Object, Field and Class records, and the
 * FakeJvm keeps these records until it is destroyed. Local and global references are only counted.
 * A test defines classes first, calls native code with env(), reads fields, exceptions and counts,
 * and marks the end of each native call with end_call().
 */
#include "voxlet/api/testing/fake_jni.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace voxlet {
namespace testing {

enum class Kind { kInstance, kClass, kString, kByteArray, kFloatArray, kObjectArray };

// The address of a Field is both its jfieldID and its key in Object::values, so a Field must never
// move or be freed while the VM lives. The owner lets access() detect an ID used on an object of
// another class.
struct FakeJvm::Field {
  const Class* owner;
  std::string name;
  std::string signature;
};

// The address of a Class doubles as the jmethodID of its constructor. A jclass is the address of
// the mirror, whose cls points back here.
struct FakeJvm::Class {
  std::string name;
  std::vector<std::unique_ptr<Field>> fields;
  bool has_constructor;
  Object* mirror;  // the class object
};

struct FakeJvm::Object {
  Kind kind;
  // Strings have the java/lang/String class here, while byte and float arrays have nullptr.
  Class* cls;  // instances: their class; class objects: the class; object arrays: the element class
  // Integers, longs and booleans share i. The members are separate rather than a union, so a read
  // through the wrong one gives zero, not reinterpreted bits.
  struct Value {
    int64_t i = 0;
    float f = 0.0f;
    Object* o = nullptr;
  };
  // Holds only fields that were accessed through JNI or set by the test; the getters read a
  // missing entry as zero or null, like a fresh Java object.
  std::map<const Field*, Value> values;
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
  std::vector<Object*> elements;
  // The characters of a string, or the message of an exception object.
  std::string text;
};

namespace {

// Every class that raise() is given as a literal below is listed here, so the exception object
// gets a class whose name exception_class() can read.
constexpr const char* kExceptionClasses[] = {
    "java/lang/OutOfMemoryError",     "java/lang/NoSuchFieldError",
    "java/lang/NoSuchMethodError",    "java/lang/RuntimeException",
    "java/lang/NullPointerException", "java/lang/IllegalArgumentException",
    "java/lang/ArrayIndexOutOfBoundsException", "java/lang/IllegalStateException",
    "java/lang/UnsupportedOperationException",  "java/lang/NoClassDefFoundError"};

// Whether `s` is the modified UTF-8 that NewStringUTF accepts: one- to
// three-byte sequences, no four-byte forms (a zero byte ends the text).
bool valid_modified_utf8(const char* s) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the
  // comparison with 0x80.
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  while (*p != 0) {
    int n = 0;
    if (*p < 0x80) {
      n = 1;
    } else if ((*p & 0xE0) == 0xC0) {
      n = 2;
    } else if ((*p & 0xF0) == 0xE0) {
      n = 3;
    } else {
      // Reached by a stray continuation byte such as 0x82 and by four-byte leads such as 0xF0.
      return false;
    }
    for (int k = 1; k < n; ++k) {
      // The terminating zero fails this test too, so a cut-off sequence never leads past the end:
      // for E2 82 00, k = 1 passes and k = 2 returns false.
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += n;
  }
  return true;
}

}  // namespace

// The JNI functions, as static members with the VM's signatures.
struct Callbacks {
  using Object = FakeJvm::Object;
  using Field = FakeJvm::Field;
  using Class = FakeJvm::Class;

  // Works because env is the first member of EnvHolder, so both have the same address. Moving it
  // would break every callback.
  static FakeJvm* vm(JNIEnv* env) {
    return reinterpret_cast<FakeJvm::EnvHolder*>(env)->vm;
  }
  // The inverse of FakeJvm::local(): a reference is the object's own address.
  static Object* obj(jobject ref) { return reinterpret_cast<Object*>(ref); }

  static jclass FindClass(JNIEnv* env, const char* name) {
    FakeJvm* v = vm(env);
    // This only records misuse. The call still goes ahead, here and in the other callbacks.
    v->check_no_exception("FindClass");
    Class* cls = v->find_class(name);
    if (cls == nullptr) {
      v->raise("java/lang/NoClassDefFoundError", name);
      return nullptr;
    }
    return static_cast<jclass>(v->local(cls->mirror));
  }

  static jint ThrowNew(JNIEnv* env, jclass clazz, const char* message) {
    FakeJvm* v = vm(env);
    v->check_no_exception("ThrowNew");
    v->raise(obj(clazz)->cls->name, message == nullptr ? "" : message);
    return 0;
  }

  // No pending check here or in the next two functions, since they exist to be called with an
  // exception pending. A non-null result counts as a new local reference that the native code
  // should delete or leave to the end of the call.
  static jthrowable ExceptionOccurred(JNIEnv* env) {
    FakeJvm* v = vm(env);
    return v->pending_ == nullptr ? nullptr : static_cast<jthrowable>(v->local(v->pending_));
  }

  // The exception object itself stays in objects_, so references to it remain valid.
  static void ExceptionClear(JNIEnv* env) { vm(env)->pending_ = nullptr; }

  static jboolean ExceptionCheck(JNIEnv* env) {
    return vm(env)->pending_ != nullptr ? JNI_TRUE : JNI_FALSE;
  }

  // Comparing addresses is enough, as local and global references to one object are the same
  // pointer.
  static jboolean IsSameObject(JNIEnv* env, jobject a, jobject b) {
    vm(env)->check_no_exception("IsSameObject");
    return a == b ? JNI_TRUE : JNI_FALSE;
  }

  static jobject NewGlobalRef(JNIEnv* env, jobject ref) {
    FakeJvm* v = vm(env);
    v->check_no_exception("NewGlobalRef");
    // Checked before allocation_fails(), so a null reference does not use up a step of the
    // injected failure count.
    if (ref == nullptr) return nullptr;
    if (v->allocation_fails()) return nullptr;
    v->globals_[obj(ref)]++;
    return ref;
  }

  // Allowed with an exception pending, so there is no check. The entry is erased when its count
  // reaches zero, which makes one delete too many show up as misuse.
  static void DeleteGlobalRef(JNIEnv* env, jobject ref) {
    FakeJvm* v = vm(env);
    if (ref == nullptr) return;
    auto it = v->globals_.find(obj(ref));
    if (it == v->globals_.end() || it->second == 0) {
      v->note("DeleteGlobalRef of a reference that is not global");
      return;
    }
    if (--it->second == 0) v->globals_.erase(it);
  }

  static void DeleteLocalRef(JNIEnv* env, jobject ref) {
    FakeJvm* v = vm(env);
    // Only the count changes; the object lives on. The guard keeps the count from going negative
    // after references that local() never counted, such as objects made by the test.
    if (ref != nullptr && v->locals_ > 0) --v->locals_;
  }

  // The only method known is the constructor without arguments. Any other name or signature, or a
  // class without a constructor, raises NoSuchMethodError.
  static jmethodID GetMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    FakeJvm* v = vm(env);
    v->check_no_exception("GetMethodID");
    Class* cls = obj(clazz)->cls;
    if (strcmp(name, "<init>") == 0 && strcmp(sig, "()V") == 0 && cls->has_constructor) {
      return reinterpret_cast<jmethodID>(cls);
    }
    v->raise("java/lang/NoSuchMethodError", name);
    return nullptr;
  }

  // The C++ wrapper JNIEnv::NewObject packs its arguments and calls this table entry, so it serves
  // ordinary NewObject calls. The arguments are ignored, as the one known constructor takes none,
  // and no constructor code runs: all fields start as zero or null.
  static jobject NewObjectV(JNIEnv* env, jclass clazz, jmethodID init, va_list) {
    FakeJvm* v = vm(env);
    v->check_no_exception("NewObject");
    Class* cls = obj(clazz)->cls;
    if (reinterpret_cast<Class*>(init) != cls) v->note("NewObject with another class's constructor");
    if (v->allocation_fails()) return nullptr;
    Object* o = v->make(cls);
    o->kind = Kind::kInstance;
    return v->local(o);
  }

  // Name and signature must both match, so asking for "bar" as "J" when it was defined as "I"
  // fails. The ID stays valid even after remove_field(), remove_class() or a redefinition, since
  // none of them frees a Field.
  static jfieldID GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    FakeJvm* v = vm(env);
    v->check_no_exception("GetFieldID");
    for (const auto& f : obj(clazz)->cls->fields) {
      if (f->name == name && f->signature == sig) return reinterpret_cast<jfieldID>(f.get());
    }
    v->raise("java/lang/NoSuchFieldError", name);
    return nullptr;
  }

  // The field of an access, after checking it belongs to the object's class
  // and has the expected signature (nullptr: any object signature).
  static const Field* access(JNIEnv* env, jobject o, jfieldID id, const char* signature,
                             const char* function) {
    FakeJvm* v = vm(env);
    v->check_no_exception(function);
    const Field* f = reinterpret_cast<const Field*>(id);
    if (o == nullptr || f == nullptr) {
      v->note(std::string(function) + " on a null object or field");
      return nullptr;
    }
    // A mismatch of class or signature is noted but the field is still returned, so the access
    // takes place. Only a null object or field stops it.
    if (obj(o)->kind != Kind::kInstance || obj(o)->cls != f->owner) {
      v->note(std::string(function) + " of " + f->owner->name + "." + f->name +
              " on an object of another class");
    }
    if (signature != nullptr && f->signature != signature) {
      v->note(std::string(function) + " on " + f->name + " of type " + f->signature);
    }
    return f;
  }

  static jlong GetLongField(JNIEnv* env, jobject o, jfieldID id) {
    const Field* f = access(env, o, id, "J", "GetLongField");
    // operator[] adds a zero entry for a field not set before, so it reads as 0.
    return f == nullptr ? 0 : obj(o)->values[f].i;
  }
  static void SetIntField(JNIEnv* env, jobject o, jfieldID id, jint value) {
    if (const Field* f = access(env, o, id, "I", "SetIntField")) obj(o)->values[f].i = value;
  }
  static void SetLongField(JNIEnv* env, jobject o, jfieldID id, jlong value) {
    if (const Field* f = access(env, o, id, "J", "SetLongField")) obj(o)->values[f].i = value;
  }
  static void SetBooleanField(JNIEnv* env, jobject o, jfieldID id, jboolean value) {
    // Checked before access(), because the raw byte is stored below and get_boolean() would show a
    // 2 as plain true.
    if (value != JNI_TRUE && value != JNI_FALSE) vm(env)->note("SetBooleanField with a value other than 0 or 1");
    if (const Field* f = access(env, o, id, "Z", "SetBooleanField")) obj(o)->values[f].i = value;
  }
  static void SetFloatField(JNIEnv* env, jobject o, jfieldID id, jfloat value) {
    if (const Field* f = access(env, o, id, "F", "SetFloatField")) obj(o)->values[f].f = value;
  }

  // Compares exact names and knows no inheritance: an instance of a/B fits "La/B;" and an array of
  // them fits "[La/B;", but neither fits "Ljava/lang/Object;". Null fits every signature.
  static bool fits(const Object* value, const std::string& signature) {
    if (value == nullptr) return true;
    switch (value->kind) {
      case Kind::kString: return signature == "Ljava/lang/String;";
      case Kind::kByteArray: return signature == "[B";
      case Kind::kFloatArray: return signature == "[F";
      case Kind::kObjectArray: return signature == "[L" + value->cls->name + ";";
      case Kind::kInstance: return signature == "L" + value->cls->name + ";";
      case Kind::kClass: return signature == "Ljava/lang/Class;";
    }
    return false;
  }

  static void SetObjectField(JNIEnv* env, jobject o, jfieldID id, jobject value) {
    // No signature is passed, since the expected type depends on the value; fits() checks that
    // below.
    const Field* f = access(env, o, id, nullptr, "SetObjectField");
    if (f == nullptr) return;
    if (!fits(obj(value), f->signature)) {
      vm(env)->note("SetObjectField of " + f->name + " (" + f->signature + ") with a value of another type");
    }
    obj(o)->values[f].o = obj(value);
  }

  static jstring NewStringUTF(JNIEnv* env, const char* chars) {
    FakeJvm* v = vm(env);
    v->check_no_exception("NewStringUTF");
    // Noted before the allocation test, so bad text is reported even when the allocation is made
    // to fail. The string is still created with the bytes as given.
    if (!valid_modified_utf8(chars)) v->note(std::string("NewStringUTF of invalid modified UTF-8: ") + chars);
    if (v->allocation_fails()) return nullptr;
    Object* s = v->make(v->find_class("java/lang/String"));
    s->kind = Kind::kString;
    s->text = chars;
    return static_cast<jstring>(v->local(s));
  }

  static jsize GetArrayLength(JNIEnv* env, jarray array) {
    FakeJvm* v = vm(env);
    v->check_no_exception("GetArrayLength");
    const Object* a = obj(array);
    switch (a->kind) {
      case Kind::kByteArray: return static_cast<jsize>(a->bytes.size());
      case Kind::kFloatArray: return static_cast<jsize>(a->floats.size());
      case Kind::kObjectArray: return static_cast<jsize>(a->elements.size());
      default: v->note("GetArrayLength of a non-array"); return 0;
    }
  }

  // The result stores the element class in cls, not an array class; fits() and
  // SetObjectArrayElement() rely on that. A negative length is noted and then treated as 0.
  static jobjectArray NewObjectArray(JNIEnv* env, jsize n, jclass element, jobject init) {
    FakeJvm* v = vm(env);
    v->check_no_exception("NewObjectArray");
    if (n < 0) v->note("NewObjectArray of negative length");
    if (v->allocation_fails()) return nullptr;
    Object* a = v->make(obj(element)->cls);
    a->kind = Kind::kObjectArray;
    a->elements.assign(static_cast<size_t>(n < 0 ? 0 : n), obj(init));
    return static_cast<jobjectArray>(v->local(a));
  }

  // Raises the Java exception with the function's name as message, and the callers then leave the
  // array alone. Negative values are tested before the casts, which would turn them into huge
  // sizes. With size 10, index 8 and count 3 give 11 and fail, while index 10 and count 0 pass as
  // an empty region at the end.
  static bool in_range(JNIEnv* env, jsize index, jsize count, size_t size, const char* function) {
    if (index < 0 || count < 0 || static_cast<size_t>(index) + static_cast<size_t>(count) > size) {
      vm(env)->raise("java/lang/ArrayIndexOutOfBoundsException", function);
      return false;
    }
    return true;
  }

  static jobject GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize i) {
    FakeJvm* v = vm(env);
    v->check_no_exception("GetObjectArrayElement");
    Object* a = obj(array);
    if (!in_range(env, i, 1, a->elements.size(), "GetObjectArrayElement")) return nullptr;
    // A null element is returned without local(), so it does not count as a local reference.
    return a->elements[static_cast<size_t>(i)] == nullptr ? nullptr
                                                           : v->local(a->elements[static_cast<size_t>(i)]);
  }

  static void SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize i, jobject value) {
    FakeJvm* v = vm(env);
    v->check_no_exception("SetObjectArrayElement");
    Object* a = obj(array);
    // The class must be exactly the element class. A mismatch is noted, yet the value is stored if
    // the index is in range.
    if (value != nullptr && (obj(value)->kind != Kind::kInstance || obj(value)->cls != a->cls)) {
      v->note("SetObjectArrayElement of an object of another class");
    }
    if (in_range(env, i, 1, a->elements.size(), "SetObjectArrayElement")) {
      a->elements[static_cast<size_t>(i)] = obj(value);
    }
  }

  static jbyteArray NewByteArray(JNIEnv* env, jsize n) {
    FakeJvm* v = vm(env);
    v->check_no_exception("NewByteArray");
    if (v->allocation_fails()) return nullptr;
    // Primitive arrays have no Class, so class_of() returns "" for them.
    Object* a = v->make(nullptr);
    a->kind = Kind::kByteArray;
    a->bytes.assign(static_cast<size_t>(n), 0);
    return static_cast<jbyteArray>(v->local(a));
  }

  static jfloatArray NewFloatArray(JNIEnv* env, jsize n) {
    FakeJvm* v = vm(env);
    v->check_no_exception("NewFloatArray");
    if (v->allocation_fails()) return nullptr;
    Object* a = v->make(nullptr);
    a->kind = Kind::kFloatArray;
    a->floats.assign(static_cast<size_t>(n), 0.0f);
    return static_cast<jfloatArray>(v->local(a));
  }

  // Pins the array: native code gets a copy, which must come back through
  // ReleaseByteArrayElements(). Until then pinned_arrays() counts it, which lets a test find a
  // missing release.
  static jbyte* GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* is_copy) {
    FakeJvm* v = vm(env);
    v->check_no_exception("GetByteArrayElements");
    if (v->allocation_fails()) return nullptr;
    Object* a = obj(array);
    // Always a copy (at least one byte, so that every pin has its own address).
    auto* copy = static_cast<jbyte*>(malloc(a->bytes.size() + 1));
    if (!a->bytes.empty()) memcpy(copy, a->bytes.data(), a->bytes.size());
    // The snapshot is what the release compares with to tell whether native code wrote to its
    // copy. It is separate from the array, which SetByteArrayRegion() may change in the meantime.
    v->pins_[copy] = {a, a->bytes};
    if (is_copy != nullptr) *is_copy = JNI_TRUE;
    return copy;
  }

  // May be called with an exception pending, so there is no check. An unknown pointer, or one
  // pinned from another array, is noted and not freed.
  static void ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elems, jint mode) {
    FakeJvm* v = vm(env);
    auto it = v->pins_.find(elems);
    if (it == v->pins_.end() || it->second.array != obj(array)) {
      v->note("ReleaseByteArrayElements of elements not pinned from this array");
      return;
    }
    Object* a = it->second.array;
    // Must be worked out before the buffer is freed below. The sizes agree because an array keeps
    // its length after creation.
    const bool changed = !a->bytes.empty() && memcmp(elems, it->second.original.data(), a->bytes.size()) != 0;
    if (mode == JNI_ABORT && changed) v->note("an array written by native code was released with JNI_ABORT");
    // Mode 0 and JNI_COMMIT both write back; JNI_ABORT drops the native changes.
    if (mode != JNI_ABORT && !a->bytes.empty()) memcpy(a->bytes.data(), elems, a->bytes.size());
    // JNI_COMMIT keeps buffer and pin alive, so another release has to follow.
    if (mode != JNI_COMMIT) {
      free(elems);
      v->pins_.erase(it);
    }
  }

  static void GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize n, jbyte* out) {
    FakeJvm* v = vm(env);
    v->check_no_exception("GetByteArrayRegion");
    Object* a = obj(array);
    // For n = 0 the range is still checked, but out is not touched.
    if (in_range(env, start, n, a->bytes.size(), "GetByteArrayRegion") && n > 0) {
      memcpy(out, a->bytes.data() + start, static_cast<size_t>(n));
    }
  }

  static void SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize n, const jbyte* in) {
    FakeJvm* v = vm(env);
    v->check_no_exception("SetByteArrayRegion");
    Object* a = obj(array);
    if (in_range(env, start, n, a->bytes.size(), "SetByteArrayRegion") && n > 0) {
      memcpy(a->bytes.data() + start, in, static_cast<size_t>(n));
    }
  }

  static void SetFloatArrayRegion(JNIEnv* env, jfloatArray array, jsize start, jsize n, const jfloat* in) {
    FakeJvm* v = vm(env);
    v->check_no_exception("SetFloatArrayRegion");
    Object* a = obj(array);
    if (in_range(env, start, n, a->floats.size(), "SetFloatArrayRegion") && n > 0) {
      // start and n count floats, and only memcpy needs bytes: n = 3 copies 12 bytes.
      memcpy(a->floats.data() + start, in, sizeof(float) * static_cast<size_t>(n));
    }
  }
};

FakeJvm::FakeJvm() {
  // Entries not assigned below stay null, and calling one crashes. Native code that needs a
  // further JNI function needs a callback above and an entry here.
  memset(&table_, 0, sizeof table_);
  table_.FindClass = Callbacks::FindClass;
  table_.ThrowNew = Callbacks::ThrowNew;
  table_.ExceptionOccurred = Callbacks::ExceptionOccurred;
  table_.ExceptionClear = Callbacks::ExceptionClear;
  table_.ExceptionCheck = Callbacks::ExceptionCheck;
  table_.IsSameObject = Callbacks::IsSameObject;
  table_.NewGlobalRef = Callbacks::NewGlobalRef;
  table_.DeleteGlobalRef = Callbacks::DeleteGlobalRef;
  table_.DeleteLocalRef = Callbacks::DeleteLocalRef;
  table_.GetMethodID = Callbacks::GetMethodID;
  table_.NewObjectV = Callbacks::NewObjectV;
  table_.GetFieldID = Callbacks::GetFieldID;
  table_.GetLongField = Callbacks::GetLongField;
  table_.SetIntField = Callbacks::SetIntField;
  table_.SetLongField = Callbacks::SetLongField;
  table_.SetBooleanField = Callbacks::SetBooleanField;
  table_.SetFloatField = Callbacks::SetFloatField;
  table_.SetObjectField = Callbacks::SetObjectField;
  table_.NewStringUTF = Callbacks::NewStringUTF;
  table_.GetArrayLength = Callbacks::GetArrayLength;
  table_.NewObjectArray = Callbacks::NewObjectArray;
  table_.GetObjectArrayElement = Callbacks::GetObjectArrayElement;
  table_.SetObjectArrayElement = Callbacks::SetObjectArrayElement;
  table_.NewByteArray = Callbacks::NewByteArray;
  table_.NewFloatArray = Callbacks::NewFloatArray;
  table_.GetByteArrayElements = Callbacks::GetByteArrayElements;
  table_.ReleaseByteArrayElements = Callbacks::ReleaseByteArrayElements;
  table_.GetByteArrayRegion = Callbacks::GetByteArrayRegion;
  table_.SetByteArrayRegion = Callbacks::SetByteArrayRegion;
  table_.SetFloatArrayRegion = Callbacks::SetFloatArrayRegion;
  holder_.env.functions = &table_;
  holder_.vm = this;
  // NewStringUTF() looks this class up for each string. Neither it nor the exception classes get a
  // constructor; ThrowNew() does not need one.
  define_class("java/lang/String", {}, false);
  for (const char* name : kExceptionClasses) define_class(name, {}, false);
}

// The pinned copies come from malloc and are owned by no smart pointer, so arrays still pinned are
// freed here. All other records free themselves.
FakeJvm::~FakeJvm() {
  for (auto& pin : pins_) free(pin.first);
}

void FakeJvm::define_class(const std::string& name, const Fields& fields, bool has_constructor) {
  auto cls = std::make_unique<Class>();
  cls->name = name;
  for (const auto& f : fields) {
    // cls.get() remains the right owner after the moves below, as moving a unique_ptr leaves the
    // Class where it is.
    cls->fields.push_back(std::make_unique<Field>(Field{cls.get(), f.first, f.second}));
  }
  cls->has_constructor = has_constructor;
  cls->mirror = make(cls.get());
  cls->mirror->kind = Kind::kClass;
  // Has to come before the assignment, which would destroy the old Class while objects, field IDs
  // and mirrors still point to it. IDs of the old class are then noted as misuse on objects of the
  // new one.
  if (classes_.count(name) != 0) removed_classes_.push_back(std::move(classes_[name]));
  classes_[name] = std::move(cls);
}

// Makes a later FindClass() fail with NoClassDefFoundError, while existing objects keep their
// class. An unknown name is ignored.
void FakeJvm::remove_class(const std::string& name) {
  auto it = classes_.find(name);
  if (it == classes_.end()) return;
  removed_classes_.push_back(std::move(it->second));
  classes_.erase(it);
}

void FakeJvm::remove_field(const std::string& class_name, const std::string& field) {
  Class* cls = find_class(class_name);
  if (cls == nullptr) return;
  for (auto& f : cls->fields) {
    // The new name makes GetFieldID() fail with NoSuchFieldError; IDs obtained earlier go on
    // working.
    if (f->name == field) f->name = "(removed)" + field;  // kept: objects may refer to it
  }
}

void FakeJvm::remove_constructor(const std::string& class_name) {
  if (Class* cls = find_class(class_name)) cls->has_constructor = false;
}

FakeJvm::Class* FakeJvm::find_class(const std::string& name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

// Callers set the kind. The vector may reallocate, but each Object has its own heap block, so
// references stay valid.
FakeJvm::Object* FakeJvm::make(Class* cls) {
  objects_.push_back(std::make_unique<Object>());
  Object* o = objects_.back().get();
  o->cls = cls;
  return o;
}

// Counts a reference handed to native code. Objects made directly by the test bypass this and do
// not add to the peak.
jobject FakeJvm::local(Object* object) {
  ++locals_;
  if (locals_ > peak_locals_) peak_locals_ = locals_;
  // Equality, not greater-than, gives one note when the limit is crossed: the 17th reference
  // notes, the 18th does not.
  if (locals_ == 17) note("more than 16 local references in one native call");
  return reinterpret_cast<jobject>(object);
}

// Each allocating callback asks this once. With fail_at_ = 3, two calls count down to 2 and 1 and
// succeed, and the third reaches 0 and raises. It then stays 0, so later allocations succeed until
// fail_allocation() is called again.
bool FakeJvm::allocation_fails() {
  if (fail_at_ == 0 || --fail_at_ != 0) return false;
  raise("java/lang/OutOfMemoryError", "(injected)");
  return true;
}

void FakeJvm::note(const std::string& what) { misuse_.push_back(what); }

void FakeJvm::check_no_exception(const char* function) {
  if (pending_ != nullptr) note(std::string(function) + " called with an exception pending");
}

// Replaces an exception already pending. The object is not counted as a local reference until
// ExceptionOccurred() hands it out.
void FakeJvm::raise(const std::string& class_name, const std::string& message) {
  Object* e = make(find_class(class_name));
  e->kind = Kind::kInstance;
  e->text = message;
  pending_ = e;
}

// Works for classes without a constructor, and is not subject to injected allocation failures.
jobject FakeJvm::new_object(const std::string& class_name) {
  Object* o = make(find_class(class_name));
  o->kind = Kind::kInstance;
  return reinterpret_cast<jobject>(o);
}

jbyteArray FakeJvm::new_bytes(const std::vector<uint8_t>& bytes) {
  Object* a = make(nullptr);
  a->kind = Kind::kByteArray;
  a->bytes = bytes;
  return reinterpret_cast<jbyteArray>(a);
}

jobjectArray FakeJvm::new_byte_arrays(const std::vector<std::vector<uint8_t>>& arrays,
                                      const std::vector<bool>& present) {
  // The element class of such an array is "[B", which is defined on first use.
  if (find_class("[B") == nullptr) define_class("[B", {}, false);
  Object* a = make(find_class("[B"));
  a->kind = Kind::kObjectArray;
  for (size_t i = 0; i < arrays.size(); ++i) {
    // Where present[i] is false the element is null and arrays[i] is ignored, so present needs an
    // entry for each array.
    a->elements.push_back(present[i] ? reinterpret_cast<Object*>(new_bytes(arrays[i])) : nullptr);
  }
  return reinterpret_cast<jobjectArray>(a);
}

// Matches by name alone, without the signature. Returns nullptr for primitive arrays, which have
// no class.
const FakeJvm::Field* FakeJvm::field_of(const Object* object, const std::string& name) const {
  if (object == nullptr || object->cls == nullptr) return nullptr;
  for (const auto& f : object->cls->fields) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

// For an object array this is the name of the element class, and for a class object the name of
// the class it stands for.
std::string FakeJvm::class_of(jobject object) const {
  const Object* o = reinterpret_cast<const Object*>(object);
  return o == nullptr || o->cls == nullptr ? "" : o->cls->name;
}

int32_t FakeJvm::get_int(jobject object, const std::string& field) const {
  const Object* o = reinterpret_cast<const Object*>(object);
  const Field* f = field_of(o, field);
  // An unknown field name gives the same 0 as a field never set, so a misspelled name does not
  // fail by itself. The other getters behave alike.
  auto it = f == nullptr ? o->values.end() : o->values.find(f);
  return it == o->values.end() ? 0 : static_cast<int32_t>(it->second.i);
}

int64_t FakeJvm::get_long(jobject object, const std::string& field) const {
  const Object* o = reinterpret_cast<const Object*>(object);
  const Field* f = field_of(o, field);
  auto it = f == nullptr ? o->values.end() : o->values.find(f);
  return it == o->values.end() ? 0 : it->second.i;
}

bool FakeJvm::get_boolean(jobject object, const std::string& field) const {
  return get_long(object, field) != 0;
}

float FakeJvm::get_float(jobject object, const std::string& field) const {
  const Object* o = reinterpret_cast<const Object*>(object);
  const Field* f = field_of(o, field);
  auto it = f == nullptr ? o->values.end() : o->values.find(f);
  return it == o->values.end() ? 0.0f : it->second.f;
}

jobject FakeJvm::get_object(jobject object, const std::string& field) const {
  const Object* o = reinterpret_cast<const Object*>(object);
  const Field* f = field_of(o, field);
  auto it = f == nullptr ? o->values.end() : o->values.find(f);
  return it == o->values.end() ? nullptr : reinterpret_cast<jobject>(it->second.o);
}

// Ignores the signature and does nothing for an unknown name. Native code reads the value with
// GetLongField(), for example as a handle.
void FakeJvm::set_long(jobject object, const std::string& field, int64_t value) {
  Object* o = reinterpret_cast<Object*>(object);
  if (const Field* f = field_of(o, field)) o->values[f].i = value;
}

int32_t FakeJvm::length(jobject array) const {
  const Object* a = reinterpret_cast<const Object*>(array);
  switch (a->kind) {
    case Kind::kByteArray: return static_cast<int32_t>(a->bytes.size());
    case Kind::kFloatArray: return static_cast<int32_t>(a->floats.size());
    case Kind::kObjectArray: return static_cast<int32_t>(a->elements.size());
    // Distinguishes a non-array from an empty array, which gives 0.
    default: return -1;
  }
}

jobject FakeJvm::element(jobject array, int32_t index) const {
  // at() throws std::out_of_range for a bad index, a negative one included; no Java exception is
  // raised.
  return reinterpret_cast<jobject>(reinterpret_cast<const Object*>(array)->elements.at(static_cast<size_t>(index)));
}

// Returns the array's own contents. What native code wrote to a pinned copy appears only after a
// release that writes back.
std::vector<uint8_t> FakeJvm::bytes(jobject array) const {
  return reinterpret_cast<const Object*>(array)->bytes;
}

std::vector<float> FakeJvm::floats(jobject array) const {
  return reinterpret_cast<const Object*>(array)->floats;
}

std::string FakeJvm::text(jobject string) const {
  return reinterpret_cast<const Object*>(string)->text;
}

std::string FakeJvm::exception_class() const {
  return pending_ == nullptr ? "" : pending_->cls->name;
}

std::string FakeJvm::exception_message() const {
  return pending_ == nullptr ? "" : pending_->text;
}

void FakeJvm::clear_exception() { pending_ = nullptr; }

// Resets the count but not the peak, which covers all calls so far. The objects themselves stay
// readable.
void FakeJvm::end_call() { locals_ = 0; }

int32_t FakeJvm::global_refs() const {
  int32_t n = 0;
  // An object with two global references counts twice.
  for (const auto& g : globals_) n += g.second;
  return n;
}

}  // namespace testing
}  // namespace voxlet
