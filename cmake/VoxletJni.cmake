# JNI headers. On Android they come with the NDK's sysroot. Elsewhere the host
# JDK's headers serve every target: jni.h is target-neutral and the Linux
# jni_md.h picks jlong's type from the data model, so a 32-bit ARM cross build
# can use them too.
include_guard(GLOBAL)
if(ANDROID)
  set(VOXLET_JNI_INCLUDE_DIRS "")
else()
  execute_process(COMMAND sh -c "dirname $(dirname $(readlink -f $(command -v javac)))"
                  OUTPUT_VARIABLE VOXLET_JDK_HOME OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_path(VOXLET_JNI_H jni.h HINTS ${VOXLET_JDK_HOME}/include $ENV{JAVA_HOME}/include
            NO_CMAKE_FIND_ROOT_PATH)
  find_path(VOXLET_JNI_MD_H jni_md.h HINTS ${VOXLET_JDK_HOME}/include/linux
            $ENV{JAVA_HOME}/include/linux NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VOXLET_JNI_H OR NOT VOXLET_JNI_MD_H)
    message(FATAL_ERROR "jni.h not found: install openjdk-17-jdk-headless (scripts/bootstrap)")
  endif()
  set(VOXLET_JNI_INCLUDE_DIRS ${VOXLET_JNI_H} ${VOXLET_JNI_MD_H})
endif()
