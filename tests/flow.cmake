# Whole runs through the real screens: entry controller, liveness and manual
# runs on the scripted camera against the local face service, and one manual
# run with the real detector on real photos.
vorq_add_test(flow_tests LABEL flow SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/flow_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_liveness_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_manual_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_real_detector_test.cpp)

# A host that ends its application at a bad moment of a run (named on its
# command line); the teardown test runs it as a child process, one row per
# moment.
add_executable(flow_teardown_host ${CMAKE_CURRENT_LIST_DIR}/flow_teardown_host.cpp)
target_link_libraries(flow_teardown_host PRIVATE vorq_test_support)
vorq_add_test(flow_teardown_test LABEL flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/flow_teardown_test.cpp)
add_dependencies(flow_teardown_test flow_teardown_host)
target_compile_definitions(flow_teardown_test PRIVATE
  VORQ_FLOW_TEARDOWN_HOST="$<TARGET_FILE:flow_teardown_host>")
