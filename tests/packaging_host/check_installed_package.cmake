# Installs the built library into a fresh prefix, builds the out-of-tree host
# in tests/packaging_host against it with find_package, and runs the host.
# Arguments (-D): BUILD_DIR, HOST_SOURCE, WORK, GENERATOR, CXX, CXX_FLAGS,
# LINKER_FLAGS.
foreach(required BUILD_DIR HOST_SOURCE WORK GENERATOR CXX)
  if(NOT ${required})
    message(FATAL_ERROR "check_installed_package.cmake needs -D${required}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/prefix")
foreach(installed
    include/VorqIosFaceRecon/VorqIosFaceRecon.h
    lib/cmake/VorqIosFaceRecon/VorqIosFaceReconConfig.cmake
    lib/cmake/VorqIosFaceRecon/VorqIosFaceReconConfigVersion.cmake)
  if(NOT EXISTS "${WORK}/prefix/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB private_headers "${WORK}/prefix/include/VorqIosFaceRecon/*_p.h")
if(private_headers)
  message(FATAL_ERROR "private headers installed: ${private_headers}")
endif()

step(${CMAKE_COMMAND} -S "${HOST_SOURCE}" -B "${WORK}/host" -G "${GENERATOR}"
     "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_CXX_COMPILER=${CXX}"
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step(${CMAKE_COMMAND} --build "${WORK}/host")
# The host must run on the installed library, not on the one in the build tree.
step(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${WORK}/host/vorq_packaging_host")
message(STATUS "${step_output}")
if(NOT step_output MATCHES "host: library [^\n]*PROJECT:VorqIosFaceRecon"
   OR NOT step_output MATCHES "host: plain screen refused: [^\n]*button [^\n]*pressBackButton|pressNextButton"
   OR NOT step_output MATCHES "host: shown OnboardingViewController with [1-9][0-9]* widgets"
   OR NOT step_output MATCHES "host: next pressed yes")
  message(FATAL_ERROR "unexpected host output:\n${step_output}")
endif()
