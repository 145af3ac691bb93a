# The demo: the local service's demo mode and whole demo runs.
vorq_add_test(demo_service_test LABEL demo SOURCES demo_service_test.cpp)
target_compile_definitions(demo_service_test PRIVATE
  VORQ_LOCAL_FACE_SERVICE_BINARY="$<TARGET_FILE:local_face_service>")
add_dependencies(demo_service_test local_face_service)
# Whole demo runs: the test starts the demo binary (and the frame tool) the
# way the README does; a window run drives the demo's host (vorq_demo_host,
# examples/CMakeLists.txt) in the test's own process, as the person at the
# window.
vorq_add_test(demo_run_test LABEL demo SOURCES demo_run_test.cpp)
target_compile_definitions(demo_run_test PRIVATE
  VORQ_DEMO_BINARY="$<TARGET_FILE:vorq_demo>"
  VORQ_DEMO_FRAMES_BINARY="$<TARGET_FILE:demo_frames>")
add_dependencies(demo_run_test vorq_demo demo_frames)
# One run plays the demo frames as a video file, which the test writes.
target_link_libraries(demo_run_test PRIVATE vorq_demo_host opencv_videoio opencv_imgcodecs)
