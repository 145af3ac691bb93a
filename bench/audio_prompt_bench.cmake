# audio_prompt_bench: how long making and starting a spoken prompt holds the
# main queue, for the first prompt of the process and for the prompts after it.
# Not a test; run it by hand.
add_executable(audio_prompt_bench ${CMAKE_CURRENT_SOURCE_DIR}/audio_prompt_bench.cpp)
target_link_libraries(audio_prompt_bench PRIVATE VorqIosFaceRecon_internal)
