# The platform's image view, shape layer and resource bundle,
# with the library's own arrow images and spoken prompts.
vorq_add_test(platform_ui_tests LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_ui_views_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_ui_bundle_audio_test.cpp)

# Screens: forms, outlets and actions, the modal stack, the lifecycle order,
# the back-button rule and the portrait host.
vorq_add_test(platform_ui_presentation_test LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_ui_presentation_test.cpp)

# A host that ends its application with a screen's release still queued; the
# presentation test runs it as a child process.
add_executable(platform_ui_teardown_host ${CMAKE_CURRENT_LIST_DIR}/platform_ui_teardown_host.cpp)
target_link_libraries(platform_ui_teardown_host PRIVATE vorq_test_support)
add_dependencies(platform_ui_presentation_test platform_ui_teardown_host)
target_compile_definitions(platform_ui_presentation_test PRIVATE
  VORQ_TEARDOWN_HOST="$<TARGET_FILE:platform_ui_teardown_host>")
