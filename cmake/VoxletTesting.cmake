# Test plumbing shared by every area.
#
#   voxlet_add_gtest(NAME <name> LABELS <labels...> SOURCES <files...> [LIBS <targets...>])
#
# builds one GoogleTest executable and registers it with CTest under <name>, with
# the given labels (ctest -L <label>). Cross builds run it through the emulator.
include_guard(GLOBAL)

if(VOXLET_BUILD_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    # Debian ships the GoogleTest sources; build them with the cross toolchain.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later define these aliases themselves.
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    if(NOT TARGET GTest::gmock)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

function(voxlet_add_gtest)
  if(NOT VOXLET_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${VOXLET_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # Death tests re-execute the test binary in "threadsafe" style; under qemu-user
  # that exec fails (no binfmt registration), so cross builds fork without exec.
  if(CMAKE_CROSSCOMPILING)
    set(death_test_style fast)
  else()
    set(death_test_style threadsafe)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_death_test_style=${death_test_style})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900)
endfunction()
