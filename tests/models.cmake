# Configuration, result and error types, challenge model, wire records and the
# exported version data, and the console and system-log lines.
vorq_add_test(models_test LABEL models SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/models_configuration_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_results_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_challenge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_request_bodies_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_response_bodies_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_log_test.cpp)

# Without a GUI application: a process of its own, as every GoogleTest
# executable above starts a QApplication.
add_executable(models_core_application_test ${CMAKE_CURRENT_LIST_DIR}/models_core_application_test.cpp)
target_link_libraries(models_core_application_test PRIVATE VorqIosFaceRecon_internal)
add_test(NAME ConfigurationWithoutGuiApplication.systemFontDoesNotAbort COMMAND models_core_application_test)
set_tests_properties(ConfigurationWithoutGuiApplication.systemFontDoesNotAbort PROPERTIES
  LABELS models ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
