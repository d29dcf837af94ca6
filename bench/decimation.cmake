# Decimator throughput, side by side with speexdsp's resampler and soxr.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DECIMATION_BENCH_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(DECIMATION_BENCH_SOXR REQUIRED IMPORTED_TARGET soxr)
voxlet_add_benchmark(NAME decimation_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decimation_bench.cc
  LIBS voxlet_core PkgConfig::DECIMATION_BENCH_SPEEXDSP PkgConfig::DECIMATION_BENCH_SOXR)
