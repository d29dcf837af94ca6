# The loops that bench/callgrind.sh counts instructions of: the front end, the
# endpointer, the hotword recognizer and the decimator, and the peers doing
# the same jobs (speexdsp, soxr, webrtc-audio-processing; aubio when present).
# A plain program, not a Google Benchmark: callgrind counts one run of a loop.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CALLGRIND_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(CALLGRIND_SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(CALLGRIND_WEBRTC REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(CALLGRIND_AUBIO IMPORTED_TARGET aubio)
find_path(CALLGRIND_HEADER_DIR valgrind/callgrind.h)
if(CALLGRIND_HEADER_DIR)
  add_executable(callgrind_pipelines ${CMAKE_CURRENT_SOURCE_DIR}/callgrind_pipelines.cc)
  target_compile_options(callgrind_pipelines PRIVATE ${VOXLET_WARNINGS})
  target_include_directories(callgrind_pipelines PRIVATE ${CALLGRIND_HEADER_DIR})
  target_compile_definitions(callgrind_pipelines PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(callgrind_pipelines PRIVATE voxlet_core PkgConfig::CALLGRIND_SPEEXDSP
    PkgConfig::CALLGRIND_SOXR PkgConfig::CALLGRIND_WEBRTC)
  if(CALLGRIND_AUBIO_FOUND)
    target_link_libraries(callgrind_pipelines PRIVATE PkgConfig::CALLGRIND_AUBIO)
    target_compile_definitions(callgrind_pipelines PRIVATE VOXLET_HAVE_AUBIO=1)
  endif()
else()
  message(STATUS "valgrind/callgrind.h not found: callgrind_pipelines is not built")
endif()
