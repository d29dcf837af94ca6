// The two builds of kissfft's real-input FFT, as our code sees them.
//
// cmake/kissfft.cmake compiles kissfft twice and renames every external symbol
// per build; this header declares the renamed entry points and wraps them with
// arena-supplied configuration memory. Our code never includes kissfft's own
// headers (the two builds define the same type names differently).
//
//  * int16 fixed point (`_i16`): time samples and spectrum bins are int16. The
//    forward transform divides by its size: every radix stage halves (radix 2)
//    or quarters (radix 4) its inputs with rounding, and the real-input
//    post-processing halves once more, so for an nfft-point frame
//    X[k] = round(sum_n x[n] e^(-2 pi i k n / nfft) / nfft), bins k = 0..nfft/2.
//    The front end and the aligner are tuned to this scaling; keep it.
//    The inverse is scaled by its stages the same way (it does not undo the
//    forward scaling).
//  * float (`_f32`): unscaled, X[k] = sum_n x[n] e^(-2 pi i k n / nfft); the
//    inverse returns nfft times the input signal.
//
// Sizes: nfft must be even and at least 2 (an odd size is refused with
// "Real FFT optimization must be even.\n" in the library log). Power-of-two
// sizes use only radix-2/4 stages and never allocate while transforming; other
// sizes with prime factors above 5 make kissfft allocate scratch from the C heap
// on every transform, so processing paths use powers of two (or products of 2,
// 3 and 5).
//
// A configuration holds kissfft's twiddle factors and a scratch buffer that
// every transform writes, so each stream owns its configuration (as the front
// end's FftState does).
#ifndef VOXLET_FRONTEND_KISSFFT_H_
#define VOXLET_FRONTEND_KISSFFT_H_

#include <cstddef>
#include <cstdint>

#include "voxlet/base/arena.h"

namespace voxlet {

// One complex bin, laid out as kissfft lays out kiss_fft_cpx.
struct KissFftI16Complex {
  int16_t r;
  int16_t i;
};
struct KissFftF32Complex {
  float r;
  float i;
};

// Opaque configurations (kissfft's kiss_fftr_state of each build).
struct KissFftrI16Config;
struct KissFftrF32Config;

extern "C" {
KissFftrI16Config* voxlet_kiss_fftr_i16_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem);
void voxlet_kiss_fftr_i16(KissFftrI16Config* cfg, const int16_t* timedata,
                          KissFftI16Complex* freqdata);
void voxlet_kiss_fftri_i16(KissFftrI16Config* cfg, const KissFftI16Complex* freqdata,
                           int16_t* timedata);
KissFftrF32Config* voxlet_kiss_fftr_f32_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem);
void voxlet_kiss_fftr_f32(KissFftrF32Config* cfg, const float* timedata,
                          KissFftF32Complex* freqdata);
void voxlet_kiss_fftri_f32(KissFftrF32Config* cfg, const KissFftF32Complex* freqdata,
                           float* timedata);
}

// Bytes of configuration memory for an nfft-point real FFT (forward or
// inverse), or 0 when nfft is not a usable size (odd, below 2, or so large that
// the size overflows); an odd size logs "Real FFT optimization must be even.\n".
size_t kiss_fftr_i16_config_size(int32_t nfft, bool inverse);
size_t kiss_fftr_f32_config_size(int32_t nfft, bool inverse);

// A configuration in memory taken from `arena` (16-byte aligned), or null when
// the size is refused (see above) or the arena is exhausted.
KissFftrI16Config* kiss_fftr_i16_config_alloc(int32_t nfft, bool inverse, Arena* arena);
KissFftrF32Config* kiss_fftr_f32_config_alloc(int32_t nfft, bool inverse, Arena* arena);

// Forward: nfft time samples in, nfft/2 + 1 bins out (bins 0 and nfft/2 have a
// zero imaginary part). Inverse: nfft/2 + 1 bins in, nfft samples out. `cfg`
// must have been made for the same direction. Input and output must not
// overlap.
inline void kiss_fftr_i16_forward(KissFftrI16Config* cfg, const int16_t* in, KissFftI16Complex* out) {
  voxlet_kiss_fftr_i16(cfg, in, out);
}
inline void kiss_fftr_i16_inverse(KissFftrI16Config* cfg, const KissFftI16Complex* in, int16_t* out) {
  voxlet_kiss_fftri_i16(cfg, in, out);
}
inline void kiss_fftr_f32_forward(KissFftrF32Config* cfg, const float* in, KissFftF32Complex* out) {
  voxlet_kiss_fftr_f32(cfg, in, out);
}
inline void kiss_fftr_f32_inverse(KissFftrF32Config* cfg, const KissFftF32Complex* in, float* out) {
  voxlet_kiss_fftri_f32(cfg, in, out);
}

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_KISSFFT_H_
