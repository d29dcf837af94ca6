/*
 * Keeps registrations in two maps, keyed by builtin code or custom name together with the version.
 * Lookups need an exact version match and return a pointer into the map, which stays valid as
 * other keys are added; adding the same key again overwrites the entry behind it.
 */
#include "tensorflow/lite/mutable_op_resolver.h"

namespace tflite {

const TfLiteRegistration* MutableOpResolver::FindOp(tflite::BuiltinOperator op,
                                                    int version) const {
  auto it = builtins_.find({static_cast<int32_t>(op), version});
  return it == builtins_.end() ? nullptr : &it->second;
}

const TfLiteRegistration* MutableOpResolver::FindOp(const char* op, int version) const {
  if (op == nullptr) return nullptr;
  auto it = customs_.find({std::string(op), version});
  return it == customs_.end() ? nullptr : &it->second;
}

void MutableOpResolver::AddBuiltin(tflite::BuiltinOperator op,
                                   const TfLiteRegistration* registration, int version) {
  if (registration == nullptr) return;
  // Working on a copy lets one registration serve several versions without changing the caller's.
  TfLiteRegistration r = *registration;
  r.builtin_code = static_cast<int32_t>(op);
  r.custom_name = nullptr;
  r.version = version;
  builtins_[{static_cast<int32_t>(op), version}] = r;
}

void MutableOpResolver::AddBuiltin(tflite::BuiltinOperator op,
                                   const TfLiteRegistration* registration, int min_version,
                                   int max_version) {
  // Both ends are included: 1 to 3 stores three entries, and a minimum above the maximum stores
  // none.
  for (int version = min_version; version <= max_version; ++version) {
    AddBuiltin(op, registration, version);
  }
}

void MutableOpResolver::AddCustom(const char* name, const TfLiteRegistration* registration,
                                  int version) {
  if (registration == nullptr || name == nullptr) return;
  TfLiteRegistration r = *registration;
  r.builtin_code = static_cast<int32_t>(tflite::BuiltinOperator_CUSTOM);
  // The entry keeps the caller's pointer, while the map key holds its own copy of the text.
  r.custom_name = name;
  r.version = version;
  customs_[{std::string(name), version}] = r;
}

void MutableOpResolver::AddCustom(const char* name, const TfLiteRegistration* registration,
                                  int min_version, int max_version) {
  for (int version = min_version; version <= max_version; ++version) {
    AddCustom(name, registration, version);
  }
}

void MutableOpResolver::AddAll(const MutableOpResolver& other) {
  for (const auto& entry : other.builtins_) builtins_[entry.first] = entry.second;
  for (const auto& entry : other.customs_) customs_[entry.first] = entry.second;
}

}  // namespace tflite
