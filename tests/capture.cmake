# The camera capture layer: session and outputs driven by a camera the test
# steps frame by frame, the scripted camera on real threads and clocks, the
# preview, frame orientations, the device registry and the authorisation.
vorq_add_test(capture_tests LABEL camera SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/capture_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_scripted_camera_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_preview_test.cpp)
# The scripted camera plays a video file through the capture video component;
# the test writes its clip with OpenCV's videoio.
target_link_libraries(capture_tests PRIVATE VorqIosFaceRecon_video opencv_videoio)
# The QtMultimedia camera and the registry beside a sound server that never
# answers; an executable of its own, so that no other test has chosen the
# process's media backend before it, even when the executable runs whole.
vorq_add_test(capture_qt_camera_tests LABEL camera SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/capture_qt_camera_test.cpp)
