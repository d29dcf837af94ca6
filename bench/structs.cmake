# Struct codec: decoding a ~1 MB model file against its checksum.
voxlet_add_benchmark(NAME structs_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/structs_bench.cc
                     LIBS voxlet_core)
