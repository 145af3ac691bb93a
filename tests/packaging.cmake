# The installed package, as an out-of-tree host finds and uses it, and the
# rule by which the installed library finds the detector's model file.
add_test(NAME Packaging.hostBuildsAndRunsAgainstTheInstalledPackage
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DHOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/packaging_host
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/packaging
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DCXX_FLAGS=${CMAKE_CXX_FLAGS}
    -DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
    -P ${CMAKE_CURRENT_LIST_DIR}/packaging_host/check_installed_package.cmake)
set_tests_properties(Packaging.hostBuildsAndRunsAgainstTheInstalledPackage PROPERTIES
  LABELS packaging TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

vorq_add_test(packaging_model_file_test LABEL packaging SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/packaging_model_file_test.cpp)
