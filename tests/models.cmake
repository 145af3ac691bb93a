# Configuration, result and error types, challenge model, wire records and the
# exported version data.
vorq_add_test(models_test LABEL models SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/models_configuration_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_results_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_challenge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_request_bodies_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models_response_bodies_test.cpp)
