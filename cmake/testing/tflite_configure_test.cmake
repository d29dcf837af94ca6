# The search for an installed TensorFlow Lite (cmake/tflite_system.cmake) on
# fake layouts: an install prefix, an upstream CMake build tree, and the
# FlatBuffers mismatches that must stop the configuration.
#
#   cmake -DPROJECT_DIR=<source root> -DWORK_DIR=<scratch folder> -P tflite_configure_test.cmake
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE "${WORK_DIR}")
set(failures 0)

function(put path)
  get_filename_component(dir "${WORK_DIR}/${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  string(CONCAT text ${ARGN})
  file(WRITE "${WORK_DIR}/${path}" "${text}")
endfunction()

# flatbuffers/base.h and flatbuffers.h of version a.b.c under <root>.
function(put_flatbuffers root a b c)
  put("${root}/flatbuffers/base.h"
      "#define FLATBUFFERS_VERSION_MAJOR ${a}\n#define FLATBUFFERS_VERSION_MINOR ${b}\n"
      "#define FLATBUFFERS_VERSION_REVISION ${c}\n")
  put("${root}/flatbuffers/flatbuffers.h" "#include \"flatbuffers/base.h\"\n")
endfunction()

# TensorFlow Lite's headers under <root>, the schema generated for a.b.c.
function(put_tflite_headers root a b c)
  put("${root}/tensorflow/lite/interpreter.h" "\n")
  put("${root}/tensorflow/lite/schema/schema_generated.h"
      "#include \"flatbuffers/flatbuffers.h\"\n\n"
      "static_assert(FLATBUFFERS_VERSION_MAJOR == ${a} &&\n"
      "              FLATBUFFERS_VERSION_MINOR == ${b} &&\n"
      "              FLATBUFFERS_VERSION_REVISION == ${c},\n"
      "             \"Non-compatible flatbuffers version included\");\n")
endfunction()

# A FlatBuffers standing in for the system's.
put_flatbuffers(system 2 0 8)

# An install prefix: TensorFlow Lite with its own FlatBuffers, Eigen, abseil
# and the static libraries, plus an unrelated archive.
put_tflite_headers(prefix/include 24 3 25)
put_flatbuffers(prefix/include 24 3 25)
put(prefix/include/eigen3/Eigen/Core "\n")
put(prefix/include/absl/base/config.h "\n")
foreach(lib tensorflow-lite absl_base absl_strings flatbuffers ruy_kernel_avx farmhash fft2d_fftsg
            cpuinfo pthreadpool unrelated)
  put(prefix/lib/lib${lib}.a "")
endforeach()

# The same prefix without FlatBuffers of its own.
put_tflite_headers(bare/include 24 3 25)
put(bare/lib/libtensorflow-lite.a "")

# A prefix whose FlatBuffers is not the one its schema was generated for.
put_tflite_headers(mixed/include 24 3 25)
put_flatbuffers(mixed/include 23 5 26)
put(mixed/lib/libtensorflow-lite.a "")

# An upstream CMake build tree and its sources.
put_tflite_headers(src/tensorflow_src 25 2 10)
put_flatbuffers(build/_deps/flatbuffers-src/include 25 2 10)
put(build/_deps/eigen-src/Eigen/Core "\n")
put(build/_deps/abseil-cpp-src/absl/base/config.h "\n")
put(build/_deps/ruy-src/ruy/ruy.h "\n")
put(build/libtensorflow-lite.a "")
put(build/_deps/abseil-cpp-build/absl/base/libabsl_base.a "")
put(build/_deps/flatbuffers-build/libflatbuffers.a "")
put(build/_deps/ruy-build/ruy/libruy_ctx.a "")
put(build/_deps/farmhash-build/libfarmhash.a "")
put(build/_deps/fft2d-build/libfft2d_fftsg2d.a "")
put(build/_deps/cpuinfo-build/libcpuinfo.a "")
put(build/pthreadpool/libpthreadpool.a "")
put(build/_deps/googletest-build/lib/libgtest.a "")

set(case_index 0)
# run(<name> OK|FAIL ARGS <cmake -D...> EXPECT <regex>... REJECT <regex>...)
function(run name outcome)
  cmake_parse_arguments(R "" "" "ARGS;EXPECT;REJECT" ${ARGN})
  math(EXPR case_index "${case_index} + 1")
  set(case_index ${case_index} PARENT_SCOPE)
  set(dir "${WORK_DIR}/probe${case_index}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${PROJECT_DIR}/cmake/testing/tflite_probe" -B "${dir}"
            "-DVOXLET_FLATBUFFERS_INCLUDE_DIR=${WORK_DIR}/system" ${R_ARGS}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t]*\n[ \t]*" " " text "${out} ${err}")
  set(problems "")
  if(outcome STREQUAL "OK" AND NOT result EQUAL 0)
    list(APPEND problems "configure failed")
  elseif(outcome STREQUAL "FAIL" AND result EQUAL 0)
    list(APPEND problems "configure succeeded")
  endif()
  foreach(re IN LISTS R_EXPECT)
    if(NOT text MATCHES "${re}")
      list(APPEND problems "missing: ${re}")
    endif()
  endforeach()
  foreach(re IN LISTS R_REJECT)
    if(text MATCHES "${re}")
      list(APPEND problems "unexpected: ${re}")
    endif()
  endforeach()
  if(problems)
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
    list(JOIN problems "\n  " problems)
    message("FAILED ${name}:\n  ${problems}\n--- output:\n${out}${err}---")
  else()
    message("ok ${name}")
  endif()
endfunction()

set(W "${WORK_DIR}")
run("install prefix" OK
    ARGS "-DTFLITE_ROOT=${W}/prefix"
    EXPECT "probe flatbuffers: ${W}/prefix/include"
           "probe includes: ${W}/prefix/include;${W}/prefix/include/eigen3 -- probe link"
           "probe link: -Wl,--start-group;${W}/prefix/lib/libtensorflow-lite.a;${W}/prefix/lib/libabsl_base.a;${W}/prefix/lib/libabsl_strings.a;${W}/prefix/lib/libcpuinfo.a;${W}/prefix/lib/libfarmhash.a;${W}/prefix/lib/libfft2d_fftsg.a;${W}/prefix/lib/libflatbuffers.a;${W}/prefix/lib/libpthreadpool.a;${W}/prefix/lib/libruy_kernel_avx.a;-Wl,--end-group"
    REJECT "libunrelated")
run("Eigen given" OK
    ARGS "-DTFLITE_ROOT=${W}/prefix" "-DTFLITE_EIGEN_DIR=${W}/build/_deps/eigen-src"
    EXPECT "probe includes: ${W}/prefix/include;${W}/build/_deps/eigen-src")
run("Eigen given wrongly" FAIL
    ARGS "-DTFLITE_ROOT=${W}/prefix" "-DTFLITE_EIGEN_DIR=${W}/system"
    EXPECT "TFLITE_EIGEN_DIR \\(${W}/system\\) holds no Eigen/Core")
run("own FlatBuffers before the system's" OK
    ARGS "-DTFLITE_ROOT=${W}/prefix"
    EXPECT "FlatBuffers 24.3.25 from ${W}/prefix/include \\(TensorFlow Lite's own\\)")
run("only the system's FlatBuffers, another version" FAIL
    ARGS "-DTFLITE_ROOT=${W}/bare"
    EXPECT "FlatBuffers versions differ: TensorFlow Lite's schema header \\(${W}/bare/include/tensorflow/lite/schema/schema_generated.h\\) needs FlatBuffers 24.3.25, but the build would use FlatBuffers 2.0.8 from ${W}/system/flatbuffers \\(the system's\\)")
run("only the system's FlatBuffers, the same version" OK
    ARGS "-DTFLITE_ROOT=${W}/bare" "-DTFLITE_FLATBUFFERS_INCLUDE_DIR=${W}/prefix/include"
    EXPECT "probe flatbuffers: ${W}/prefix/include")
run("a prefix mixing two FlatBuffers" FAIL
    ARGS "-DTFLITE_ROOT=${W}/mixed"
    EXPECT "needs FlatBuffers 24.3.25, but the build would use FlatBuffers 23.5.26 from ${W}/mixed/include/flatbuffers")
run("FlatBuffers given, not TensorFlow Lite's" FAIL
    ARGS "-DTFLITE_ROOT=${W}/prefix" "-DTFLITE_FLATBUFFERS_INCLUDE_DIR=${W}/system"
    EXPECT "FlatBuffers 2.0.8 from ${W}/system/flatbuffers \\(TFLITE_FLATBUFFERS_INCLUDE_DIR\\)")
run("upstream build tree" OK
    ARGS "-DTFLITE_BUILD_DIR=${W}/build" "-DTFLITE_SOURCE_DIR=${W}/src/tensorflow_src"
    EXPECT "probe flatbuffers: ${W}/build/_deps/flatbuffers-src/include"
           "probe includes: ${W}/src/tensorflow_src;${W}/build/_deps/eigen-src;${W}/build/_deps/abseil-cpp-src;${W}/build/_deps/ruy-src -- probe link"
           "probe link: -Wl,--start-group;${W}/build/libtensorflow-lite.a;${W}/build/_deps/abseil-cpp-build/absl/base/libabsl_base.a;${W}/build/_deps/cpuinfo-build/libcpuinfo.a;${W}/build/_deps/farmhash-build/libfarmhash.a;${W}/build/_deps/fft2d-build/libfft2d_fftsg2d.a;${W}/build/_deps/flatbuffers-build/libflatbuffers.a;${W}/build/_deps/ruy-build/ruy/libruy_ctx.a;${W}/build/pthreadpool/libpthreadpool.a;-Wl,--end-group"
    REJECT "libgtest")
run("upstream build tree, sources given as tensorflow/lite" OK
    ARGS "-DTFLITE_BUILD_DIR=${W}/build" "-DTFLITE_SOURCE_DIR=${W}/src/tensorflow_src/tensorflow/lite"
    EXPECT "probe includes: ${W}/src/tensorflow_src;")
run("build tree without its sources" FAIL
    ARGS "-DTFLITE_BUILD_DIR=${W}/build"
    EXPECT "TFLITE_BUILD_DIR and TFLITE_SOURCE_DIR go together")
run("nothing there" FAIL
    ARGS "-DTFLITE_ROOT=${W}/system"
    EXPECT "VOXLET_TFLITE=system: TensorFlow Lite not found")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} configure case(s) failed")
endif()
