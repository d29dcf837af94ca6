# Hotword: model bytes through the hotword loader, then the cascade and the
# speaker slots on whatever loads; speaker model bytes against the demo tone
# model.
voxlet_add_fuzz_target(NAME hotword_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotword_model.cc
                       LIBS voxlet_core LABELS hotword
                       SEEDS ${PROJECT_SOURCE_DIR}/testdata/models/hey_cadence.data
                             ${PROJECT_SOURCE_DIR}/testdata/models/hey_cadence_tflite.data)
voxlet_add_fuzz_target(NAME hotword_speaker SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotword_speaker.cc
                       LIBS voxlet_core LABELS hotword)
foreach(target hotword_speaker_replay hotword_speaker_fuzzer)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE VOXLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
endforeach()
