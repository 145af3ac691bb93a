# The prompt player: decoding, the sound thread, and prompts played from the
# main queue while the frame queue waits on it.
vorq_add_test(platform_audio_test LABEL platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_audio_test.cpp)
