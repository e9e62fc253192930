# Installs the built library into a fresh prefix, then builds and runs the
# consumer program against the installed tree, once through find_package and
# once through pkg-config.
# Inputs: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CXX, CXX_FLAGS.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "command failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE libs ${prefix}/*/libr7q.so)
file(GLOB_RECURSE pcs ${prefix}/*/r7q.pc)
if(NOT EXISTS ${prefix}/include/r7q.h OR NOT EXISTS ${prefix}/include/r7q/all.h OR NOT libs OR NOT pcs)
  message(FATAL_ERROR "installed tree lacks r7q.h, r7q/all.h, libr7q.so or r7q.pc")
endif()
list(GET libs 0 lib)
get_filename_component(libdir ${lib} DIRECTORY)
list(GET pcs 0 pc)
get_filename_component(pcdir ${pc} DIRECTORY)

# The package's version follows the namespace R7Q_6_6: another minor (or
# major) version is not found.
foreach(pair "6.6;TRUE" "6.6.0;TRUE" "6.5;FALSE" "6.7;FALSE" "7.6;FALSE" "5.6;FALSE")
  list(GET pair 0 want)
  list(GET pair 1 expect)
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/../version_probe -B ${WORK_DIR}/version-${want}
      -DCMAKE_PREFIX_PATH=${prefix} -DWANT=${want})
  if(NOT RUN_OUTPUT MATCHES "r7q found: ${expect}")
    message(FATAL_ERROR "find_package(r7q ${want}): expected found ${expect}:\n${RUN_OUTPUT}")
  endif()
endforeach()
message(STATUS "version compatibility: 6.6 found; 6.5, 6.7, 7.6, 5.6 not found")

# find_package(r7q) -> r7q::r7q
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer ${WORK_DIR})
message(STATUS "find_package consumer: ${RUN_OUTPUT}")

# pkg-config r7q
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --cflags --libs r7q)
string(STRIP "${RUN_OUTPUT}" pcflags)
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX} -std=c++17 -Wall -Wextra -Werror ${extra} ${CONSUMER_DIR}/main.cpp ${pcflags} -o ${WORK_DIR}/pc-consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/pc-consumer ${WORK_DIR})
message(STATUS "pkg-config consumer: ${RUN_OUTPUT}")
