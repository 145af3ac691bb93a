# compress_bench: how many passes and how long compress(300, 0.2) takes on a
# 12-megapixel photo. Not a test; run it by hand.
add_executable(compress_bench ${CMAKE_CURRENT_SOURCE_DIR}/compress_bench.cpp)
target_link_libraries(compress_bench PRIVATE VorqIosFaceRecon_internal)
target_compile_definitions(compress_bench PRIVATE VORQ_TEST_PHOTO_DIR="${VORQ_TEST_PHOTO_DIR}")
