# Network engine: network configurations (from model files) are outside input;
# the target creates data and state and evaluates whatever it can build.
voxlet_add_fuzz_target(NAME nn SOURCES ${CMAKE_CURRENT_LIST_DIR}/nn.cc
                       LIBS voxlet_core LABELS nn)
