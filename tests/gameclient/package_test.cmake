# Installs the game client library from the build tree into a fresh prefix
# and builds the example against it with find_package, as an extension
# would. Run by CTest:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DBUILD_FLAGS=... -DLINK_FLAGS=...] -P package_test.cmake
# The example is compiled and linked with the build's own flags: a library
# built with sanitizers needs their runtimes in the program that links it.
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component gameclient)
foreach(installed include/vesk/gameclient.h lib/cmake/VeskGameClient/VeskGameClientConfig.cmake
                  lib/cmake/VeskGameClient/VeskGameClientConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=${BUILD_FLAGS}" "-DCMAKE_CXX_FLAGS=${BUILD_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(GLOB built ${WORK_DIR}/build/vesk_example_game*)
if(NOT built)
  message(FATAL_ERROR "the example was not built")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
