# Echo canceller: EchoCancellerConfig bytes through creation, then processing
# and flush calls on whatever is built.
voxlet_add_fuzz_target(NAME echo_canceller SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_canceller.cc
                       LIBS voxlet_core LABELS echo_canceller)
