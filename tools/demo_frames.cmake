# demo_frames: makes the demo's scripted-camera frames (a whole liveness run)
# from the fetched test photos, checked with the real face detector.
add_executable(demo_frames ${CMAKE_CURRENT_SOURCE_DIR}/demo_frames/main.cpp)
target_link_libraries(demo_frames PRIVATE VorqIosFaceRecon_internal)
