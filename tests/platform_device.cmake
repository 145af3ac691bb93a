# The device providers (accessibility, orientation, settings page) and the
# shared audio session, with their desktop defaults and test doubles.
vorq_add_test(platform_device_test LABEL platform SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_device_test.cpp)
