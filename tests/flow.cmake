# Whole runs through the real screens: entry controller, liveness and manual
# runs on the scripted camera against the local face service, and one manual
# run with the real detector on real photos.
vorq_add_test(flow_tests LABEL flow SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/flow_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_liveness_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_manual_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_real_detector_test.cpp)
