# Front-end cost per second of audio, side by side with aubio's mel
# filterbank and MFCC (Debian libaubio-dev; without it the peer runs are left
# out).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FRONTEND_BENCH_AUBIO IMPORTED_TARGET aubio)
if(FRONTEND_BENCH_AUBIO_FOUND)
  voxlet_add_benchmark(NAME frontend_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frontend_bench.cc
    LIBS voxlet_core PkgConfig::FRONTEND_BENCH_AUBIO)
  target_compile_definitions(frontend_bench PRIVATE VOXLET_HAVE_AUBIO=1)
else()
  message(STATUS "aubio not found: frontend_bench runs without its peer")
  voxlet_add_benchmark(NAME frontend_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frontend_bench.cc
    LIBS voxlet_core)
endif()
