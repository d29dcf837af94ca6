# TensorFlow Lite backend of the library (VOXLET_TFLITE):
#
#   compat  our compact runtime, compat/tflite, built here as the static
#           library voxlet_tflite (the default; TensorFlow Lite itself is not
#           obtainable on the build machines);
#   system  an installed or separately built TensorFlow Lite, found as
#           cmake/tflite_system.cmake describes (TFLITE_ROOT, or
#           TFLITE_BUILD_DIR with TFLITE_SOURCE_DIR, or explicit paths).
#
# Either way the target voxlet_tflite carries the include paths
# (tensorflow/lite/...) and the link line, so voxlet/nn and qax/tflite/kernels
# compile unchanged against both. Also defined here, for both backends:
#   voxlet_flatbuffers    FlatBuffers and FlexBuffers headers (header-only use):
#                         the system's with the compact runtime, TensorFlow
#                         Lite's own with an installed one
#   voxlet_tflite_writer  the .tflite writer of the tests and the tool
include_guard(GLOBAL)

set_property(CACHE VOXLET_TFLITE PROPERTY STRINGS compat system)
if(NOT VOXLET_TFLITE STREQUAL "compat" AND NOT VOXLET_TFLITE STREQUAL "system")
  message(FATAL_ERROR "VOXLET_TFLITE must be compat or system, not '${VOXLET_TFLITE}'")
endif()

# FlatBuffers' headers are architecture-independent, but a cross toolchain
# restricts the include search to the target's sysroot: look on the build
# host explicitly. An installed TensorFlow Lite brings its own copy, which
# takes precedence (its generated schema compiles with no other version).
find_path(VOXLET_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h
          PATHS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH)

if(VOXLET_TFLITE STREQUAL "compat")
  if(NOT VOXLET_FLATBUFFERS_INCLUDE_DIR)
    message(FATAL_ERROR "FlatBuffers headers not found (Debian: libflatbuffers-dev)")
  endif()
  set(VOXLET_TFLITE_FLATBUFFERS_DIR ${VOXLET_FLATBUFFERS_INCLUDE_DIR})
else()
  include(${CMAKE_CURRENT_LIST_DIR}/tflite_system.cmake)
  voxlet_find_tflite_system()
endif()

# Only the flatbuffers/ folder is exposed, through a link in the build tree:
# adding all of /usr/include to a cross build would put the host's C headers
# before the target's.
set(VOXLET_FLATBUFFERS_SHIM ${CMAKE_BINARY_DIR}/flatbuffers-include)
file(MAKE_DIRECTORY ${VOXLET_FLATBUFFERS_SHIM})
file(CREATE_LINK ${VOXLET_TFLITE_FLATBUFFERS_DIR}/flatbuffers
     ${VOXLET_FLATBUFFERS_SHIM}/flatbuffers SYMBOLIC)
add_library(voxlet_flatbuffers INTERFACE)
target_include_directories(voxlet_flatbuffers SYSTEM INTERFACE ${VOXLET_FLATBUFFERS_SHIM})
# Header-only use: without this, number parsing in FlexBuffers' readers needs
# the locale object of the FlatBuffers library.
target_compile_definitions(voxlet_flatbuffers INTERFACE FLATBUFFERS_LOCALE_INDEPENDENT=0)

if(VOXLET_TFLITE STREQUAL "compat")
  # The model reader is generated on the build host.
  find_program(VOXLET_FLATC flatc NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VOXLET_FLATC)
    message(FATAL_ERROR "flatc not found (Debian: flatbuffers-compiler)")
  endif()
  add_subdirectory(${PROJECT_SOURCE_DIR}/compat/tflite ${CMAKE_BINARY_DIR}/compat/tflite)
else()
  target_link_libraries(voxlet_tflite INTERFACE voxlet_flatbuffers)
endif()

# Writes .tflite files with FlatBuffers' builder, independently of any
# generated reader; never linked into the library itself.
add_library(voxlet_tflite_writer STATIC ${PROJECT_SOURCE_DIR}/compat/tflite/testing/tflite_writer.cc)
target_include_directories(voxlet_tflite_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(voxlet_tflite_writer PRIVATE ${VOXLET_WARNINGS})
target_link_libraries(voxlet_tflite_writer PUBLIC voxlet_flatbuffers)

# The configure logic of VOXLET_TFLITE=system, on small fake layouts.
if(VOXLET_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME tflite_configure_test
           COMMAND ${CMAKE_COMMAND} -DPROJECT_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/tflite_configure_test
                   -P ${PROJECT_SOURCE_DIR}/cmake/testing/tflite_configure_test.cmake)
  set_tests_properties(tflite_configure_test PROPERTIES LABELS tflite TIMEOUT 120)
endif()
