# Struct codec: every top-level struct type read from arbitrary bytes (with the
# write/read round trip of whatever decodes), and the two model loaders.
foreach(name structs_read structs_loaders)
  voxlet_add_fuzz_target(NAME ${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cc
                         LIBS voxlet_core LABELS structs)
endforeach()
