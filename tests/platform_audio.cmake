# The prompt player: decoding, the sound thread, and prompts played from the
# main queue while the frame queue waits on it.
vorq_add_test(platform_audio_test LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_audio_test.cpp)

# The tests' own sound server: a private PulseAudio daemon, the recording of
# what it plays, and a proxy that freezes a real server mid-conversation.
vorq_add_test(platform_sound_server_test LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_sound_server_test.cpp)
# The same for manual runs and measurements: a daemon and a frozen proxy in
# front of it, until killed. Its test runs it once.
add_executable(frozen_sound_proxy ${CMAKE_CURRENT_LIST_DIR}/frozen_sound_proxy_main.cpp)
target_link_libraries(frozen_sound_proxy PRIVATE vorq_test_support)
add_dependencies(platform_sound_server_test frozen_sound_proxy)
target_compile_definitions(platform_sound_server_test PRIVATE
  VORQ_FROZEN_SOUND_PROXY="$<TARGET_FILE:frozen_sound_proxy>")
