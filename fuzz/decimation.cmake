# Decimator: the arguments of DecimatingInputStream's native methods (rates,
# buffer size, arrays, lengths and offsets) through the JNI entry points under
# the fake VM of voxlet/api/testing.
voxlet_add_fuzz_target(NAME decimator_jni
                       SOURCES ${CMAKE_CURRENT_LIST_DIR}/decimator_jni.cc
                               ${PROJECT_SOURCE_DIR}/voxlet/api/testing/fake_jni.cc
                               ${PROJECT_SOURCE_DIR}/voxlet/api/decimating_input_stream.cc
                               ${PROJECT_SOURCE_DIR}/voxlet/api/jni_bridge.cc
                       LIBS voxlet_core LABELS decimation api)
# (the JNI header folders found by cmake/VoxletJni.cmake, cached)
foreach(target decimator_jni_replay decimator_jni_fuzzer)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${VOXLET_JNI_H} ${VOXLET_JNI_MD_H})
  endif()
endforeach()
