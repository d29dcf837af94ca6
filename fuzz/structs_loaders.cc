// Fuzz target: the hotword and endpointer model loaders on arbitrary bytes,
// with stand-ins for the run-time data builders. A load either fails having
// released everything (LeakSanitizer checks) or gives a model whose id lies
// inside the copy.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_util.h"
#include "voxlet/structs/loaded_model.h"

namespace {

using namespace voxlet;

void* stand_in_hotword(const MicroHotwordDataFile* file, int32_t, int32_t, Arena* arena) {
  // Fails now and then, after taking memory, like a refusing builder.
  if (file->minor_version % 3 == 1) {
    arena_alloc(arena, 16, 32, 1);
    return nullptr;
  }
  return arena_alloc(arena, 16, 32, 1);
}

void* stand_in_endpointer(const DnnEndpointerDataFile* file, int32_t, Arena* arena) {
  if (file->config.target_class % 3 == 1) return nullptr;
  return arena_alloc(arena, 16, 32, 1);
}

void check_model(LoadedModel* m, const uint8_t* copy, uint32_t size) {
  if (m == nullptr) return;
  if (m->data == nullptr || m->arena.blocks[0] != static_cast<void*>(m)) abort();
  if ((m->model_id == nullptr) != (m->model_id_length == 0)) abort();
  if (m->model_id != nullptr &&
      (m->model_id < copy || m->model_id + m->model_id_length > copy + size)) {
    abort();
  }
  loaded_model_release(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > voxlet::fuzz::kMaxInputBytes) return 0;
  const voxlet::fuzz::AlignedCopy aligned(data, static_cast<uint32_t>(size));
  if (aligned.data() == nullptr) return 0;
  const uint8_t* copy = aligned.data();
  const uint32_t n = aligned.size();
  android_log::ScopedCapture log;
  check_model(load_hotword_model_with(copy, n, 16000, 1, stand_in_hotword), copy, n);
  check_model(load_endpointer_model_with(copy, n, 16000, stand_in_endpointer), copy, n);
  return 0;
}
