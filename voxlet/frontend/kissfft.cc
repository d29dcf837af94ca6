#define VOXLET_UNIT "voxlet/frontend/kissfft"

#include "voxlet/frontend/kissfft.h"

#include "voxlet/base/log.h"

namespace voxlet {
namespace {

// Largest transform accepted: kissfft sizes its memory in int arithmetic
// (nfft * 3 / 2 complex values and nfft twiddles), which stays far from
// overflow below 2^24 points.
constexpr int32_t kMaxFftSize = int32_t{1} << 24;

// The real-input transform packs nfft samples into nfft/2 complex values, so
// nfft must be even (kissfft's own message, sent to the library log).
bool usable_size(int32_t nfft) {
  if ((nfft & 1) != 0) {
    log_message("Real FFT optimization must be even.\n");
    return false;
  }
  return nfft >= 2 && nfft <= kMaxFftSize;
}

template <typename Config, typename AllocFn>
size_t config_size(int32_t nfft, bool inverse, AllocFn alloc) {
  if (!usable_size(nfft)) return 0;
  size_t size = 0;
  // With no memory and a zero length, kissfft only reports the size it needs.
  Config* none = alloc(nfft, inverse ? 1 : 0, nullptr, &size);
  (void)none;
  return size;
}

template <typename Config, typename AllocFn>
Config* config_alloc(int32_t nfft, bool inverse, Arena* arena, AllocFn alloc) {
  size_t size = config_size<Config>(nfft, inverse, alloc);
  if (size == 0) return nullptr;
  void* mem = arena_alloc(arena, kArenaAlign, size, 1);
  if (mem == nullptr) return nullptr;
  size_t length = size;
  return alloc(nfft, inverse ? 1 : 0, mem, &length);
}

}  // namespace

size_t kiss_fftr_i16_config_size(int32_t nfft, bool inverse) {
  return config_size<KissFftrI16Config>(nfft, inverse, voxlet_kiss_fftr_i16_alloc);
}
size_t kiss_fftr_f32_config_size(int32_t nfft, bool inverse) {
  return config_size<KissFftrF32Config>(nfft, inverse, voxlet_kiss_fftr_f32_alloc);
}
KissFftrI16Config* kiss_fftr_i16_config_alloc(int32_t nfft, bool inverse, Arena* arena) {
  return config_alloc<KissFftrI16Config>(nfft, inverse, arena, voxlet_kiss_fftr_i16_alloc);
}
KissFftrF32Config* kiss_fftr_f32_config_alloc(int32_t nfft, bool inverse, Arena* arena) {
  return config_alloc<KissFftrF32Config>(nfft, inverse, arena, voxlet_kiss_fftr_f32_alloc);
}

}  // namespace voxlet
