# TensorFlow Lite pieces of the network engine: the operator resolver of the
# library's models, the Svdf3D custom kernel (qax/tflite/kernels) and the
# type-2 networks (tflite_network.cc, the implementation of the seam in
# tflite_network.h), built against voxlet_tflite (the compact runtime or an
# installed TensorFlow Lite, cmake/tflite.cmake). Included from this folder's
# CMakeLists.txt.
set(VOXLET_NN_TFLITE_NETWORK_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tflite_network.cc)
set(VOXLET_SVDF_3D_DIR ${PROJECT_SOURCE_DIR}/qax/tflite/kernels)
target_sources(voxlet_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/custom_op_resolver.cc
  ${VOXLET_SVDF_3D_DIR}/svdf_3d.cc)
target_link_libraries(voxlet_core PUBLIC voxlet_tflite voxlet_flatbuffers)
# The quantized kernel's float sums are reproducible only without fused
# multiply-adds.
set_source_files_properties(${VOXLET_SVDF_3D_DIR}/svdf_3d.cc TARGET_DIRECTORY voxlet_core
                            PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

voxlet_add_gtest(NAME tflite_kernels_test LABELS tflite nn
  SOURCES
    ${VOXLET_SVDF_3D_DIR}/svdf_3d_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/custom_op_resolver_test.cc
  LIBS voxlet_core voxlet_tflite_writer)
if(TARGET tflite_kernels_test)
  target_compile_options(tflite_kernels_test PRIVATE -ffp-contract=off)
endif()

voxlet_add_gtest(NAME tflite_network_test LABELS tflite nn
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tflite_network_test.cc
  LIBS voxlet_core voxlet_tflite_writer voxlet_testing)
