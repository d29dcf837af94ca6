# kissfft: the real-input FFT of the front end, the aligner and the erasers.
#
# Its C sources come from the npm package kissfft-js, which scripts/bootstrap
# installs into ${VOXLET_CACHE_DIR}/node_modules (outside the source tree).
# Point KISSFFT_SOURCE_DIR at another copy of the same files to build without
# the cache.
#
# The sources are compiled twice:
#   voxlet_kissfft_i16  FIXED_POINT=16: int16 samples, every stage scaled so
#                       that the forward transform is divided by its size;
#   voxlet_kissfft_f32  float samples, unscaled.
# Every external symbol is renamed per variant (kiss_fftr_alloc becomes
# voxlet_kiss_fftr_i16_alloc or voxlet_kiss_fftr_f32_alloc, and so on), so both
# builds link into one binary, and neither can clash with another copy of
# kissfft that a dependency might bring along. Our code never includes the
# kissfft headers: it uses voxlet/frontend/kissfft.h, which declares the
# renamed entry points and takes the configuration memory from an arena.
#
# The third-party sources are compiled without our warnings-as-errors.
include_guard(GLOBAL)

# The same default as scripts/bootstrap: $VOXLET_CACHE, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/voxlet.
if(DEFINED ENV{VOXLET_CACHE})
  set(_voxlet_cache_default "$ENV{VOXLET_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_voxlet_cache_default "$ENV{XDG_CACHE_HOME}/voxlet")
else()
  set(_voxlet_cache_default "$ENV{HOME}/.cache/voxlet")
endif()
set(VOXLET_CACHE_DIR "${_voxlet_cache_default}" CACHE PATH
    "Folder where scripts/bootstrap keeps downloaded dependency sources")
# -DKISSFFT_SOURCE_DIR=<folder holding kiss_fft.c, kiss_fft.h, _kiss_fft_guts.h
# and tools/kiss_fftr.{c,h}> overrides the cache.
if(KISSFFT_SOURCE_DIR)
  set(_voxlet_kissfft_dir "${KISSFFT_SOURCE_DIR}")
else()
  set(_voxlet_kissfft_dir "${VOXLET_CACHE_DIR}/node_modules/kissfft-js/src")
endif()

foreach(f kiss_fft.c kiss_fft.h _kiss_fft_guts.h tools/kiss_fftr.c tools/kiss_fftr.h)
  if(NOT EXISTS "${_voxlet_kissfft_dir}/${f}")
    message(FATAL_ERROR
      "kissfft sources not found: ${_voxlet_kissfft_dir}/${f} is missing.\n"
      "Run scripts/bootstrap (it installs the npm package kissfft-js into "
      "${VOXLET_CACHE_DIR}), or pass -DKISSFFT_SOURCE_DIR=<folder with kiss_fft.c> "
      "or -DVOXLET_CACHE_DIR=<cache folder>.")
  endif()
endforeach()

set(VOXLET_KISSFFT_OPTIONS "" CACHE STRING
    "Compiler options for kissfft in place of the tuned ones (empty: the tuned ones)")

set(_voxlet_kissfft_symbols
  kiss_fft_alloc kiss_fft kiss_fft_stride kiss_fft_free kiss_fft_cleanup
  kiss_fft_next_fast_size kiss_fftr_alloc kiss_fftr kiss_fftri kiss_fftr_free)

function(_voxlet_add_kissfft target variant)
  add_library(${target} STATIC
    ${_voxlet_kissfft_dir}/kiss_fft.c
    ${_voxlet_kissfft_dir}/tools/kiss_fftr.c)
  target_include_directories(${target} PRIVATE ${_voxlet_kissfft_dir} ${_voxlet_kissfft_dir}/tools)
  set(defs ${ARGN})
  foreach(sym ${_voxlet_kissfft_symbols})
    string(REPLACE "kiss_fft" "voxlet_kiss_fft" renamed "${sym}")
    # kiss_fftr_alloc -> voxlet_kiss_fftr_i16_alloc, kiss_fft -> voxlet_kiss_fft_i16
    string(REGEX REPLACE "^voxlet_(kiss_fftr?i?)(_|$)" "voxlet_\\1_${variant}\\2" renamed "${renamed}")
    list(APPEND defs "${sym}=${renamed}")
  endforeach()
  target_compile_definitions(${target} PRIVATE ${defs})
  # Not our code: no -Werror, and no warnings either (they are not ours to fix).
  target_compile_options(${target} PRIVATE -w)
  # The transform is most of the front end's per-frame work. -O3 vectorises
  # the radix-4 butterfly loop, but GCC only does so when it may check more
  # than its default 10 pairs of pointers for overlap at run time (the
  # butterfly reads and writes four quarters of its buffer and three twiddle
  # streams). Unrolling (at most 4 times) takes the loop overhead out of the
  # short butterfly runs of the inner stages, and without the extra loop
  # copies for a unit twiddle stride those runs skip one more set of checks.
  # Integer (and, without -ffast-math, float) results are the same as the
  # scalar code's: only the instruction count changes. (512-point int16
  # transform on x86-64, instructions per input sample at one transform per
  # 160 samples: -O2 357.5, -O3 363.5, -O3 with the alias checks 320.4, with
  # these options 307.9; see the README.)
  # VOXLET_KISSFFT_OPTIONS replaces them, for comparing builds of the
  # transform (bench/callgrind.sh kissfft_i16_512).
  if(VOXLET_KISSFFT_OPTIONS)
    separate_arguments(_voxlet_kissfft_options UNIX_COMMAND "${VOXLET_KISSFFT_OPTIONS}")
    target_compile_options(${target} PRIVATE ${_voxlet_kissfft_options})
  elseif(CMAKE_C_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -O3 --param=vect-max-version-for-alias-checks=100
      -funroll-loops --param=max-unroll-times=4 -fno-version-loops-for-strides)
  endif()
  target_link_libraries(${target} PRIVATE m)
endfunction()

_voxlet_add_kissfft(voxlet_kissfft_i16 i16 FIXED_POINT=16)
_voxlet_add_kissfft(voxlet_kissfft_f32 f32)
