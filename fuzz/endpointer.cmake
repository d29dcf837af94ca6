# Endpointer: model bytes through the endpointer loader, then processing calls
# on whatever loads.
voxlet_add_fuzz_target(NAME endpointer SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpointer.cc
                       LIBS voxlet_core LABELS endpointer
                       SEEDS ${PROJECT_SOURCE_DIR}/testdata/models/endpointer.data
                             ${PROJECT_SOURCE_DIR}/testdata/models/endpointer_tflite.data)
