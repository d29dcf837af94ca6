# The one JDK of a host build: its javac and jar build the Java classes, its
# java runs the JUnit tests and the showcase, and its include folder gives
# jni.h to libvoxlet_jni. By default that is Debian's JDK 17, the one
# scripts/bootstrap installs, whatever `java` or `javac` comes first on the
# PATH and whatever JAVA_HOME names: machines may carry a second JDK, and
# mixing two (headers from one, compiler from another, tests in a third) must
# not happen by accident. -DVOXLET_JDK_HOME=/path/to/jdk picks another one.
# Without Debian's JDK 17 the default is JAVA_HOME, then the javac on the PATH.
include_guard(GLOBAL)

if(NOT VOXLET_JDK_HOME)
  set(jdk_home "")
  if(JAVA_HOME)                      # -DJAVA_HOME=..., CMake's own convention
    set(jdk_home "${JAVA_HOME}")
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE deb_rc)
    if(deb_rc EQUAL 0 AND EXISTS "/usr/lib/jvm/java-17-openjdk-${deb_arch}/bin/javac")
      set(jdk_home "/usr/lib/jvm/java-17-openjdk-${deb_arch}")
    elseif(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/bin/javac")
      set(jdk_home "$ENV{JAVA_HOME}")
    else()
      find_program(VOXLET_PATH_JAVAC javac)
      mark_as_advanced(VOXLET_PATH_JAVAC)
      if(VOXLET_PATH_JAVAC)
        get_filename_component(javac_real "${VOXLET_PATH_JAVAC}" REALPATH)
        get_filename_component(jdk_bin "${javac_real}" DIRECTORY)
        get_filename_component(jdk_home "${jdk_bin}" DIRECTORY)
      endif()
    endif()
  endif()
  set(VOXLET_JDK_HOME "${jdk_home}" CACHE PATH
      "The JDK that builds and runs the Java classes and gives jni.h (default: Debian's JDK 17)" FORCE)
endif()

# The JDK's tools, found in it alone. find_package(Java) takes these cache
# entries as they are; they are looked up again when VOXLET_JDK_HOME changes.
if(NOT "${VOXLET_JDK_HOME}" STREQUAL "${VOXLET_JDK_HOME_IN_USE}")
  foreach(tool JAVA JAVAC JAR JAVADOC JARSIGNER)
    unset(Java_${tool}_EXECUTABLE CACHE)
  endforeach()
  unset(VOXLET_JNI_H CACHE)
  unset(VOXLET_JNI_MD_H CACHE)
  set(VOXLET_JDK_HOME_IN_USE "${VOXLET_JDK_HOME}" CACHE INTERNAL "")
endif()
if(VOXLET_JDK_HOME)
  foreach(tool java javac jar javadoc jarsigner)
    string(TOUPPER ${tool} TOOL)
    find_program(Java_${TOOL}_EXECUTABLE ${tool} PATHS "${VOXLET_JDK_HOME}/bin"
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endforeach()
  # For anything else that consults FindJava's hint.
  set(JAVA_HOME "${VOXLET_JDK_HOME}")
  message(STATUS "JDK: ${VOXLET_JDK_HOME}")
endif()
