# TensorFlow Lite models (the external_model of type-2 networks) from
# arbitrary bytes, through the compact runtime and the library's operators.
voxlet_add_fuzz_target(NAME tflite_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/tflite_model.cc
                       LIBS voxlet_core voxlet_tflite_writer LABELS tflite
                       SEEDS ${PROJECT_SOURCE_DIR}/testdata/models/endpointer.tflite
                             ${PROJECT_SOURCE_DIR}/testdata/models/hey_cadence_coarse.tflite
                             ${PROJECT_SOURCE_DIR}/testdata/models/hey_cadence_fine.tflite
                             # made by TensorFlow's converter: other operators,
                             # versions and subgraphs
                             ${PROJECT_SOURCE_DIR}/testdata/tflite/converter/dense_softmax_float.tflite
                             ${PROJECT_SOURCE_DIR}/testdata/tflite/converter/dense_softmax_hybrid.tflite
                             ${PROJECT_SOURCE_DIR}/testdata/tflite/converter/dense_softmax_hybrid_symmetric.tflite
                             ${PROJECT_SOURCE_DIR}/testdata/tflite/converter/lstm.tflite)
