# local_face_service: the tests' local face-recognition service as a
# standalone program (HTTP and HTTPS on 127.0.0.1, prints its addresses).
add_executable(local_face_service ${CMAKE_CURRENT_SOURCE_DIR}/local_face_service/main.cpp)
target_link_libraries(local_face_service PRIVATE vorq_local_service)
