# bench/accuracy/run.sh measures the trained models on held-out synthetic audio
# (minutes, not part of the tests). Its definitions (DET operating points,
# segment scoring, equal error rate) are checked here on small hand-made cases
# in a fraction of a second, when Debian's Python with numpy is there.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(VOXLET_ACCURACY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(VOXLET_ACCURACY_PYTHON)
    execute_process(COMMAND ${VOXLET_ACCURACY_PYTHON} -c "import numpy" RESULT_VARIABLE VOXLET_ACCURACY_NUMPY
                    OUTPUT_QUIET ERROR_QUIET)
    if(VOXLET_ACCURACY_NUMPY EQUAL 0)
      add_test(NAME accuracy_metrics_test
               COMMAND ${VOXLET_ACCURACY_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/accuracy/metrics_test.py)
      set_tests_properties(accuracy_metrics_test PROPERTIES LABELS accuracy TIMEOUT 60
                           ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
    endif()
  endif()
endif()
