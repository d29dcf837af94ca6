# Micro hotword engine cost per second of audio, coarse-only and during a fine
# episode, for the demo tone model and a representative-size model.
voxlet_add_benchmark(NAME hotword_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hotword_bench.cc
  LIBS voxlet_core voxlet_testing)
target_compile_definitions(hotword_bench PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
