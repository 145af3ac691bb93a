# The on-device face detector, on real photos fetched by
# scripts/fetch-test-photos.sh (the detector is never tested only on synthetic
# pictures), plus its errors and its factory.
vorq_add_test(vision_tests LABEL vision SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vision_detection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_orientation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_pose_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_errors_test.cpp)
