# The camera screen: permissions, audio set-up, appearances, mask, resizing, frame
# orientation, bad input, and its screenshots (PNG under <build>/screenshots).
vorq_add_test(camera_tests LABEL camera SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/camera_screen_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_screenshot_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_resize_test.cpp)
target_compile_definitions(camera_tests PRIVATE
  VORQ_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
