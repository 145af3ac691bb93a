vorq_add_test(platform_dispatch_test LABEL platform SOURCES platform_dispatch_test.cpp)
vorq_add_test(platform_http_test LABEL platform SOURCES platform_http_test.cpp)

# The application's end, one application object after another: a main of its
# own, as the executables above all start one QApplication for good.
add_executable(platform_ending_test ${CMAKE_CURRENT_LIST_DIR}/platform_ending_test.cpp)
target_link_libraries(platform_ending_test PRIVATE vorq_test_support)
gtest_discover_tests(platform_ending_test
  DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS platform
             TIMEOUT 120
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
