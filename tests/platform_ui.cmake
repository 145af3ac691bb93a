# The platform's image view, shape layer, audio player and resource bundle,
# with the library's own arrow images and spoken prompts.
vorq_add_test(platform_ui_tests LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_ui_views_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_ui_bundle_audio_test.cpp)

# Screens: forms, outlets and actions, the modal stack, the lifecycle order,
# the back-button rule and the portrait host.
vorq_add_test(platform_ui_presentation_test LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_ui_presentation_test.cpp)
