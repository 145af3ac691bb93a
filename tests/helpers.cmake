vorq_add_test(helpers_test LABEL helpers SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/helpers_colour_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/helpers_centring_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/helpers_compress_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/helpers_tint_test.cpp)
