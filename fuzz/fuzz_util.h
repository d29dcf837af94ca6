// What the fuzz targets share: the input in the 16-byte aligned buffer the
// model readers take, and the run of a model-file target, which loads the
// bytes as they are and once more resealed with their own checksum.
#ifndef VOXLET_FUZZ_FUZZ_UTIL_H_
#define VOXLET_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/structs/loaded_model.h"

namespace voxlet {
namespace fuzz {

// Inputs above this size are skipped: they add nothing but time.
constexpr size_t kMaxInputBytes = 1u << 20;

// `size` bytes copied into a model_copy_alloc buffer, freed with the object.
// data() is null when the allocation failed.
class AlignedCopy {
 public:
  AlignedCopy(const uint8_t* bytes, uint32_t size) : data_(model_copy_alloc(size)), size_(size) {
    if (data_ != nullptr && size != 0) memcpy(data_, bytes, size);
  }
  ~AlignedCopy() { model_copy_free(data_); }
  AlignedCopy(const AlignedCopy&) = delete;
  AlignedCopy& operator=(const AlignedCopy&) = delete;

  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  uint8_t* data_;
  uint32_t size_;
};

// The body of a model-file target. `*random` (the target's generator) is
// seeded from the input's length; then, with the log captured, the bytes are
// loaded and run by `load_and_run` if `affordable` accepts them, and run once
// more with their last 23 bytes rewritten as the file's checksum
// (model_file_seal): mutations rarely keep the checksum, and resealed they
// reach what the loader builds after checking it.
inline void run_model_file_target(const uint8_t* bytes, size_t size, uint32_t* random,
                                  bool (*affordable)(const uint8_t* copy, uint32_t size),
                                  void (*load_and_run)(const uint8_t* copy, uint32_t size)) {
  if (size > kMaxInputBytes) return;
  AlignedCopy copy(bytes, static_cast<uint32_t>(size));
  if (copy.data() == nullptr) return;
  const uint32_t n = copy.size();
  *random = n * 2654435761u + 1;
  android_log::ScopedCapture log;
  if (affordable(copy.data(), n)) {
    load_and_run(copy.data(), n);
    if (n > 22 && model_file_seal(copy.data(), n)) load_and_run(copy.data(), n);
  }
}

}  // namespace fuzz
}  // namespace voxlet

#endif  // VOXLET_FUZZ_FUZZ_UTIL_H_
