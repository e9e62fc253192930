# Installs the build into a fresh prefix and runs the installed r7q with no
# library path set: it must find the installed libr7q through its run path.
# Inputs: BUILD_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.20)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
# Moved elsewhere, the tree still works: the run path is relative.
file(RENAME ${prefix} ${WORK_DIR}/moved)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/moved/bin/r7q --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^r7q [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "installed r7q --version failed (${rc}): ${out} ${err}")
endif()
message(STATUS "installed: ${out}")
