# Front end: configurations (from model files) and the network-input geometry
# are outside inputs; the target also drives every processing call.
voxlet_add_fuzz_target(NAME frontend SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontend.cc
                       LIBS voxlet_core LABELS frontend)
