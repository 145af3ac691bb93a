# face_detector_bench: time per frame of the face detector with head pose at the
# camera's settings, beside OpenCV's Haar cascade, on 1280x720 front-camera
# frames built from the real test photos. Not a test; run it by hand after
# scripts/fetch-test-photos.sh.
add_executable(face_detector_bench ${CMAKE_CURRENT_SOURCE_DIR}/face_detector_bench.cpp)
target_link_libraries(face_detector_bench PRIVATE VorqIosFaceRecon_internal opencv_objdetect)
target_compile_definitions(face_detector_bench PRIVATE
  VORQ_TEST_PHOTO_DIR="${VORQ_TEST_PHOTO_DIR}"
  VORQ_OPENCV_DATA_DIR="/usr/share/opencv4")
