# Whole-endpointer cost per second of audio (demo and representative-size
# models), side by side with webrtc-audio-processing's and speexdsp's voice
# activity detectors.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ENDPOINTER_BENCH_WEBRTC REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(ENDPOINTER_BENCH_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
voxlet_add_benchmark(NAME endpointer_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/endpointer_bench.cc
  LIBS voxlet_core voxlet_testing PkgConfig::ENDPOINTER_BENCH_WEBRTC PkgConfig::ENDPOINTER_BENCH_SPEEXDSP)
target_compile_definitions(endpointer_bench PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
