# cadenced: the configuration file, the uevent messages and the display-mode
# capability list are its outside inputs.
foreach(name daemon_config daemon_uevent daemon_display_modes)
  voxlet_add_fuzz_target(NAME ${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cc
                         LIBS cadenced_core LABELS daemon)
endforeach()
