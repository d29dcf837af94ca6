# cadenced: the configuration file, the uevent messages, the display-mode
# capability list and the PID file read by -k are its outside inputs.
foreach(name daemon_config daemon_uevent daemon_display_modes daemon_pid_file)
  voxlet_add_fuzz_target(NAME ${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cc
                         LIBS cadenced_core LABELS daemon)
endforeach()
