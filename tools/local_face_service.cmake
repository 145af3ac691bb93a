# local_face_service: the tests' local face-recognition service as a
# standalone program (HTTP and HTTPS on 127.0.0.1, prints its addresses).
pkg_check_modules(VORQ_CPPHTTPLIB_TOOL REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)

add_executable(local_face_service
  ${CMAKE_CURRENT_SOURCE_DIR}/local_face_service/main.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/LocalFaceService.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/LocalFaceService.h
  ${PROJECT_SOURCE_DIR}/tests/support/TestCertificate.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestCertificate.h)
target_include_directories(local_face_service PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(local_face_service PRIVATE
  Qt6::Core Qt6::Gui Qt6::Network PkgConfig::VORQ_CPPHTTPLIB_TOOL OpenSSL::SSL OpenSSL::Crypto)
