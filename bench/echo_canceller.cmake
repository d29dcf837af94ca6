# Echo canceller cost per second of 16 kHz audio (alignment phase, latched
# phase with the fixed and the float eraser) and ERLE on the same signals, side
# by side with speexdsp's and webrtc-audio-processing's echo cancellers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ECHO_BENCH_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(ECHO_BENCH_WEBRTC REQUIRED IMPORTED_TARGET webrtc-audio-processing)
voxlet_add_benchmark(NAME echo_canceller_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/echo_canceller_bench.cc
  LIBS voxlet_core PkgConfig::ECHO_BENCH_SPEEXDSP PkgConfig::ECHO_BENCH_WEBRTC)
target_compile_definitions(echo_canceller_bench PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The evaluation on simulated rooms (bench/echo/run.sh): this program runs the
# project's stream in real time and the peers on its files.
add_executable(echo_eval_run ${CMAKE_CURRENT_SOURCE_DIR}/echo/runner.cc)
target_compile_options(echo_eval_run PRIVATE ${VOXLET_WARNINGS})
target_link_libraries(echo_eval_run PRIVATE voxlet_core PkgConfig::ECHO_BENCH_SPEEXDSP
                      PkgConfig::ECHO_BENCH_WEBRTC)
