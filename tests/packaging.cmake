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

# What a host loads with the library: the closure of shared libraries that the
# built library brings, its size bounded and without the image, geospatial
# and medical formats that only a video reader would need.
add_test(NAME Packaging.libraryClosureStaysSmall
  COMMAND ${CMAKE_COMMAND}
    -DLIBRARY=$<TARGET_FILE:VorqIosFaceRecon>
    -DMAX_ENTRIES=90
    -P ${CMAKE_CURRENT_LIST_DIR}/packaging_closure/check_library_closure.cmake)
set_tests_properties(Packaging.libraryClosureStaysSmall PROPERTIES LABELS packaging TIMEOUT 60)
