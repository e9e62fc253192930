# Install rules: the public header, the shared library, a CMake package
# (find_package(r7q) gives r7q::r7q) and the pkg-config file r7q.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Only the classes' symbols leave the shared library.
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

set(R7Q_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/r7q)
install(EXPORT r7qTargets NAMESPACE r7q:: DESTINATION ${R7Q_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/r7qConfig.cmake.in
  ${PROJECT_BINARY_DIR}/r7qConfig.cmake INSTALL_DESTINATION ${R7Q_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/r7qConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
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
