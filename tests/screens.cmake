# The five screens' forms, their styling tables, and the introduction, review,
# error and success screens with their buttons, closures and requests.
vorq_add_test(screens_test LABEL screens SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/screens_forms_test.cpp)
