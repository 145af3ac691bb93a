# frame_loop_bench: the camera screen's whole frame loop for 20 seconds with a
# scripted camera at 30 fps of 1280x720 and the real face detector; prints
# frames delivered, analysed and dropped, frame-to-answer latency, CPU time per
# analysed frame and peak RSS. Not a test; run it by hand after
# scripts/fetch-test-photos.sh.
add_executable(frame_loop_bench ${CMAKE_CURRENT_SOURCE_DIR}/frame_loop_bench.cpp)
target_link_libraries(frame_loop_bench PRIVATE VorqIosFaceRecon_internal)
target_compile_definitions(frame_loop_bench PRIVATE
  VORQ_TEST_PHOTO_DIR="${VORQ_TEST_PHOTO_DIR}")
