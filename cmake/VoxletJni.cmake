# JNI headers. On Android they come with the NDK's sysroot. Elsewhere those of
# the host's JDK (cmake/VoxletJdk.cmake) serve every target: jni.h is
# target-neutral and the Linux jni_md.h picks jlong's type from the data model,
# so a 32-bit ARM cross build can use them too.
include_guard(GLOBAL)
if(ANDROID)
  set(VOXLET_JNI_INCLUDE_DIRS "")
else()
  include(VoxletJdk)
  find_path(VOXLET_JNI_H jni.h PATHS "${VOXLET_JDK_HOME}/include"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(VOXLET_JNI_MD_H jni_md.h PATHS "${VOXLET_JDK_HOME}/include/linux"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VOXLET_JNI_H OR NOT VOXLET_JNI_MD_H)
    message(FATAL_ERROR "jni.h not found in the JDK '${VOXLET_JDK_HOME}': install openjdk-17-jdk-headless (scripts/bootstrap) or name a JDK with -DVOXLET_JDK_HOME=...")
  endif()
  set(VOXLET_JNI_INCLUDE_DIRS ${VOXLET_JNI_H} ${VOXLET_JNI_MD_H})
endif()
