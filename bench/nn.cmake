# Network evaluation: endpointer- and hotword-sized networks, the kernels'
# inner loops, and the core's peak multiply-accumulate rate for comparison.
voxlet_add_benchmark(NAME nn_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nn_bench.cc
  LIBS voxlet_core)
