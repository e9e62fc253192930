# Install rules: the public header, the shared library, a CMake package
# (find_package(r7q) gives r7q::r7q) and the pkg-config file r7q.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Only the classes' symbols and the integrator layer's (namespace r7q) leave
# the shared library.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(r7q PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/r7q.map")
  set_property(TARGET r7q APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/r7q.map)
endif()

# The shared library is made of r7q_obj's objects without linking r7q_obj, so
# the exported target carries only its include directory.
install(TARGETS r7q EXPORT r7qTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/r7q.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/r7q DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The layer's version macros are the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/r7q/status.h _r7q_version_lines REGEX "^#define R7Q_VERSION_")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "R7Q_VERSION_${part} ([0-9]+)" _m "${_r7q_version_lines}")
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION_${part})
    message(FATAL_ERROR "include/r7q/status.h: R7Q_VERSION_${part} ${CMAKE_MATCH_1}, project version ${PROJECT_VERSION}")
  endif()
endforeach()

set(R7Q_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/r7q)
install(EXPORT r7qTargets NAMESPACE r7q:: DESTINATION ${R7Q_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/r7qConfig.cmake.in
  ${PROJECT_BINARY_DIR}/r7qConfig.cmake INSTALL_DESTINATION ${R7Q_CMAKE_DIR})
# The interface is versioned by its namespace (R7Q_6_6: major and minor), so
# a request for another minor version finds nothing.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/r7qConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/r7qConfig.cmake ${PROJECT_BINARY_DIR}/r7qConfigVersion.cmake
  DESTINATION ${R7Q_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own location, so the
# installed tree may be moved (and cmake --install --prefix works).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(R7Q_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _r7q_up "/r7q/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/r7q")
  set(R7Q_PC_PREFIX "\${pcfiledir}/${_r7q_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(R7Q_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(R7Q_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/r7q.pc.in ${PROJECT_BINARY_DIR}/r7q.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/r7q.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
