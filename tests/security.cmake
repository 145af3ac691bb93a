# The mobile token never reaches a log line, a console line or a file, and no
# photo reaches the disk, over whole manual and liveness runs. The test keeps
# its own main(): the private HOME, temporary and working folders and the
# capture of standard output and error must be in place before Qt starts.
# Each case runs in a process of its own, so each scans only its own run.
add_executable(security_tests ${CMAKE_CURRENT_LIST_DIR}/security_leak_test.cpp)
target_link_libraries(security_tests PRIVATE vorq_test_support)
gtest_discover_tests(security_tests
  DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS security
             TIMEOUT 300
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VORQ_TEST_PHOTO_DIR=${VORQ_TEST_PHOTO_DIR}")
