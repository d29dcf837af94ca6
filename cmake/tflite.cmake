# TensorFlow Lite backend of the library (VOXLET_TFLITE):
#
#   compat  our compact runtime, compat/tflite, built here as the static
#           library voxlet_tflite (the default; TensorFlow Lite itself is not
#           obtainable on the build machines);
#   system  an installed TensorFlow Lite: -DTFLITE_ROOT=<prefix> with the
#           headers in <prefix>/include (or <prefix>) and the library
#           (libtensorflowlite or libtensorflow-lite) in <prefix>/lib, or
#           -DTFLITE_INCLUDE_DIR=... -DTFLITE_LIBRARY=...; static builds list
#           the library's own dependencies in TFLITE_EXTRA_LIBRARIES.
#
# Either way the target voxlet_tflite carries the include paths
# (tensorflow/lite/...) and the link line, so voxlet/nn and qax/tflite/kernels
# compile unchanged against both. Also defined here, for both backends:
#   voxlet_flatbuffers    FlatBuffers and FlexBuffers headers (header-only use)
#   voxlet_tflite_writer  the .tflite writer of the tests and the tool
include_guard(GLOBAL)

set(TFLITE_ROOT "" CACHE PATH "Prefix of an installed TensorFlow Lite (VOXLET_TFLITE=system)")
set(TFLITE_EXTRA_LIBRARIES "" CACHE STRING
    "Libraries a static TensorFlow Lite needs besides itself (VOXLET_TFLITE=system)")
set_property(CACHE VOXLET_TFLITE PROPERTY STRINGS compat system)
if(NOT VOXLET_TFLITE STREQUAL "compat" AND NOT VOXLET_TFLITE STREQUAL "system")
  message(FATAL_ERROR "VOXLET_TFLITE must be compat or system, not '${VOXLET_TFLITE}'")
endif()

# FlatBuffers' headers are architecture-independent, but a cross toolchain
# restricts the include search to the target's sysroot: look on the build
# host explicitly (after TensorFlow Lite's own copy, which must match its
# generated schema). Only the flatbuffers/ folder is exposed, through a link
# in the build tree: adding all of /usr/include to a cross build would put
# the host's C headers before the target's.
find_path(VOXLET_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h
          HINTS ${TFLITE_ROOT}/include ${TFLITE_ROOT}
          PATHS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT VOXLET_FLATBUFFERS_INCLUDE_DIR)
  message(FATAL_ERROR "FlatBuffers headers not found (Debian: libflatbuffers-dev)")
endif()
set(VOXLET_FLATBUFFERS_SHIM ${CMAKE_BINARY_DIR}/flatbuffers-include)
file(MAKE_DIRECTORY ${VOXLET_FLATBUFFERS_SHIM})
file(CREATE_LINK ${VOXLET_FLATBUFFERS_INCLUDE_DIR}/flatbuffers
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
  find_path(TFLITE_INCLUDE_DIR tensorflow/lite/interpreter.h
            HINTS ${TFLITE_ROOT}/include ${TFLITE_ROOT} NO_CMAKE_FIND_ROOT_PATH)
  find_library(TFLITE_LIBRARY NAMES tensorflowlite tensorflow-lite
               HINTS ${TFLITE_ROOT}/lib ${TFLITE_ROOT}/lib/${ANDROID_ABI} ${TFLITE_ROOT}
               NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TFLITE_INCLUDE_DIR OR NOT TFLITE_LIBRARY)
    message(FATAL_ERROR "VOXLET_TFLITE=system: TensorFlow Lite not found; set TFLITE_ROOT "
                        "(headers: ${TFLITE_INCLUDE_DIR}, library: ${TFLITE_LIBRARY})")
  endif()
  add_library(voxlet_tflite INTERFACE)
  target_include_directories(voxlet_tflite SYSTEM INTERFACE ${TFLITE_INCLUDE_DIR})
  target_link_libraries(voxlet_tflite INTERFACE ${TFLITE_LIBRARY} ${TFLITE_EXTRA_LIBRARIES}
                        voxlet_flatbuffers)
  message(STATUS "TensorFlow Lite: ${TFLITE_LIBRARY} (headers ${TFLITE_INCLUDE_DIR})")
endif()

# Writes .tflite files with FlatBuffers' builder, independently of any
# generated reader; never linked into the library itself.
add_library(voxlet_tflite_writer STATIC ${PROJECT_SOURCE_DIR}/compat/tflite/testing/tflite_writer.cc)
target_include_directories(voxlet_tflite_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(voxlet_tflite_writer PRIVATE ${VOXLET_WARNINGS})
target_link_libraries(voxlet_tflite_writer PUBLIC voxlet_flatbuffers)
