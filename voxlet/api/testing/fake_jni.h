// Test helper: a small in-process stand-in for the Java VM, enough to drive
// the library's JNI entry points from C++ tests (and so under the sanitizers
// and qemu-arm, where no JVM runs).
//
//   FakeJvm vm;
//   vm.define_class("com/sorvek/voxlet/Foo", {{"bar", "I"}});  // with a ()V constructor
//   jobject foo = vm.new_object("com/sorvek/voxlet/Foo");
//   jlong h = Java_com_sorvek_voxlet_Foo_nativeNew(vm.env(), nullptr, foo);
//   EXPECT_EQ(vm.exception_class(), "");             // nothing pending
//   EXPECT_EQ(vm.global_refs(), 3);
//
// Objects live until the FakeJvm is destroyed. Besides modelling the VM, it
// checks what -Xcheck:jni checks and a little more, recording every misuse in
// misuse(): a JNI call made with an exception pending (other than the
// exception and release functions), a field set with a value of the wrong
// type, a field ID used on an object of another class, an array released
// with JNI_ABORT after the native code wrote to it, an unknown reference
// deleted, or more than 16 local references alive in one native call.
//
// Allocation failures can be injected: fail_allocation(n) makes the n-th
// allocating call from then on (NewObject, NewObjectArray, NewByteArray,
// NewFloatArray, NewStringUTF, NewGlobalRef, GetByteArrayElements) return null
// with an OutOfMemoryError pending, as the VM does.
#ifndef VOXLET_API_TESTING_FAKE_JNI_H_
#define VOXLET_API_TESTING_FAKE_JNI_H_

#include <jni.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {
namespace testing {

class FakeJvm {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;  // name, JNI signature

  FakeJvm();
  ~FakeJvm();
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;

  JNIEnv* env() { return &holder_.env; }

  // Classes. java/lang/String and the exception classes exist from the start.
  void define_class(const std::string& name, const Fields& fields, bool has_constructor = true);
  void remove_class(const std::string& name);
  void remove_field(const std::string& class_name, const std::string& field);
  void remove_constructor(const std::string& class_name);

  // Objects made by the test (local references of no native call).
  jobject new_object(const std::string& class_name);
  jbyteArray new_bytes(const std::vector<uint8_t>& bytes);
  jobjectArray new_byte_arrays(const std::vector<std::vector<uint8_t>>& arrays,
                               const std::vector<bool>& present);

  // Reading objects.
  std::string class_of(jobject object) const;
  int32_t get_int(jobject object, const std::string& field) const;
  int64_t get_long(jobject object, const std::string& field) const;
  bool get_boolean(jobject object, const std::string& field) const;
  float get_float(jobject object, const std::string& field) const;
  jobject get_object(jobject object, const std::string& field) const;
  void set_long(jobject object, const std::string& field, int64_t value);
  int32_t length(jobject array) const;
  jobject element(jobject array, int32_t index) const;
  std::vector<uint8_t> bytes(jobject array) const;
  std::vector<float> floats(jobject array) const;
  std::string text(jobject string) const;
  bool is_null(jobject object) const { return object == nullptr; }

  // The pending exception: its class name and message ("" when none).
  std::string exception_class() const;
  std::string exception_message() const;
  void clear_exception();

  // Marks the end of a native call: its local references are gone.
  void end_call();

  // Global references alive, and arrays pinned and not released.
  int32_t global_refs() const;
  int32_t pinned_arrays() const { return static_cast<int32_t>(pins_.size()); }
  int32_t peak_local_refs() const { return peak_locals_; }

  // Fails the n-th allocating call from now on (1 = the next); 0 = none.
  void fail_allocation(int32_t n) { fail_at_ = n; }
  const std::vector<std::string>& misuse() const { return misuse_; }

  struct Class;
  struct Field;
  struct Object;

 private:
  friend struct Callbacks;

  Class* find_class(const std::string& name) const;
  const Field* field_of(const Object* object, const std::string& name) const;
  Object* make(Class* cls);
  jobject local(Object* object);
  bool allocation_fails();
  void note(const std::string& what);
  void check_no_exception(const char* function);
  void raise(const std::string& class_name, const std::string& message);

  // The JNIEnv handed out, with the way back to its FakeJvm.
  struct EnvHolder {
    JNIEnv env;
    FakeJvm* vm;
  };
  JNINativeInterface_ table_;
  EnvHolder holder_;
  std::map<std::string, std::unique_ptr<Class>> classes_;
  std::vector<std::unique_ptr<Class>> removed_classes_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::map<Object*, int32_t> globals_;
  struct Pin {
    Object* array;
    std::vector<uint8_t> original;
  };
  std::map<jbyte*, Pin> pins_;
  Object* pending_ = nullptr;
  int32_t locals_ = 0;
  int32_t peak_locals_ = 0;
  int32_t fail_at_ = 0;
  std::vector<std::string> misuse_;
};

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_API_TESTING_FAKE_JNI_H_
