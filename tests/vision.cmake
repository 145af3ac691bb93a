# The on-device face detector, on real photos fetched by
# scripts/fetch-test-photos.sh (the detector is never tested only on synthetic
# pictures), plus its errors and its factory.
vorq_add_test(vision_tests LABEL vision SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vision_detection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_orientation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_pose_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_head_width_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_landmarks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_errors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision_loading_test.cpp)
# The tests call dlib's own detector and shape predictor, whose matrix code
# calls BLAS; dlib's pkg-config file names BLAS and LAPACK as link options,
# which come before the objects that need them, so they are named again here
# as libraries.
target_link_libraries(vision_tests PRIVATE ${DLIB_LDFLAGS_OTHER})

# The loads meet the application's end, one application object after
# another: a main of its own, as vision_tests starts one QApplication for good.
add_executable(vision_ending_test ${CMAKE_CURRENT_LIST_DIR}/vision_ending_test.cpp)
target_link_libraries(vision_ending_test PRIVATE vorq_test_support)
gtest_discover_tests(vision_ending_test
  DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS vision
             TIMEOUT 300
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VORQ_TEST_PHOTO_DIR=${VORQ_TEST_PHOTO_DIR}")
