# The on-device face detector, on real photos fetched by
# scripts/fetch-test-photos.sh (the detector is never tested only on synthetic
# pictures), plus its errors and its factory.
vorq_add_test(vision_tests LABEL vision SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vision_detection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_orientation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_pose_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_head_width_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_landmarks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_errors_test.cpp)
# The tests call dlib's own detector and shape predictor, whose matrix code
# calls BLAS; dlib's pkg-config file names BLAS and LAPACK as link options,
# which come before the objects that need them, so they are named again here
# as libraries.
target_link_libraries(vision_tests PRIVATE ${DLIB_LDFLAGS_OTHER})
