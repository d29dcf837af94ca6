# Evaluations per second of a streaming hotword model in the TensorFlow Lite
# runtime (four Svdf3D layers, FULLY_CONNECTED, SOFTMAX), float and hybrid.
voxlet_add_benchmark(NAME tflite_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tflite_bench.cc
                     LIBS voxlet_core voxlet_tflite_writer)
