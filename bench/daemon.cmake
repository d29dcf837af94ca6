# cadenced: loading configuration files of growing size.
voxlet_add_benchmark(NAME daemon_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_bench.cc
                     LIBS cadenced_core)
