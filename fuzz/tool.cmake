# The voxlet tool's audio input (only where the tool is built): any bytes as
# the file read_audio reads. The seeds in fuzz/corpus/tool_wav are made by
#   sox -n -r 16000 -b 16 -c 1 -e signed mono_16k_s16.wav synth 0.004 sine 440
#   sox -n -r 44100 -b 16 -c 2 -e signed stereo_44k_s16.wav synth 0.002 sine 440
#   sox -n -r 48000 -b 32 -c 1 -e floating-point mono_48k_f32.wav synth 0.002 sine 440 vol 0.5
#   sox -n -r 8000 -b 8 -c 1 -e unsigned mono_8k_u8.wav synth 0.004 sine 440
#   sox -n -r 16000 -b 24 -c 1 -e signed mono_16k_s24.wav synth 0.003 sine 440
#   sox -n -r 8000 -c 1 -e u-law mono_8k_ulaw.wav synth 0.004 sine 440
#   head -c 100 mono_16k_s16.wav > truncated_16k_s16.wav
if(TARGET voxlet_tool_lib)
  voxlet_add_fuzz_target(NAME tool_wav SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_wav.cc
                         LIBS voxlet_tool_lib LABELS tools)
endif()
