# The five screens' forms, their styling tables, and the introduction, review,
# error and success screens with their buttons, closures and requests.
vorq_add_test(screens_test LABEL screens SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/screens_forms_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens_styling_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens_onboarding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens_error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens_success_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens_review_test.cpp)

# Every screen rendered at 390 x 844 into the build tree, for people to look at.
vorq_add_test(screens_gallery_test LABEL screens SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/screens_gallery_test.cpp)
target_compile_definitions(screens_gallery_test PRIVATE
  VORQ_SCREEN_GALLERY_DIR="${CMAKE_BINARY_DIR}/screen-gallery")
