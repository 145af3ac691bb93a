# The liveness analysis: the head-turn state machine and the frame analysis
# driven from a real serial queue with the main event loop running.
vorq_add_test(liveness_tests LABEL liveness SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/liveness_state_machine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liveness_analysis_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liveness_real_detector_test.cpp)
