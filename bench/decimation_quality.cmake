# Decimator quality and delay per rate pair, beside speexdsp and soxr: a plain
# program (bench/decimation_quality.cc) printing one table.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUALITY_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(QUALITY_SOXR REQUIRED IMPORTED_TARGET soxr)
add_executable(decimation_quality ${CMAKE_CURRENT_SOURCE_DIR}/decimation_quality.cc)
target_compile_options(decimation_quality PRIVATE ${VOXLET_WARNINGS})
target_link_libraries(decimation_quality PRIVATE voxlet_core PkgConfig::QUALITY_SPEEXDSP PkgConfig::QUALITY_SOXR)
