# How hosts find the installed library: the CMake package (imported target
# apiclient::apiclient) and the pkg-config file, under GNUInstallDirs paths.
include(CMakePackageConfigHelpers)

set(APICLIENT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/apiclient)

install(TARGETS apiclient EXPORT apiclientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/apiclient.h ${PROJECT_BINARY_DIR}/include/apiclient_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT apiclientTargets NAMESPACE apiclient:: DESTINATION ${APICLIENT_CMAKE_DIR})
configure_package_config_file(cmake/apiclientConfig.cmake.in ${PROJECT_BINARY_DIR}/apiclientConfig.cmake
  INSTALL_DESTINATION ${APICLIENT_CMAKE_DIR})
# Within one major version the interface only grows.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/apiclientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/apiclientConfig.cmake ${PROJECT_BINARY_DIR}/apiclientConfigVersion.cmake
  DESTINATION ${APICLIENT_CMAKE_DIR})
# The build tree is a package too: find_package(apiclient) with
# apiclient_DIR set to it finds the library built there.
export(EXPORT apiclientTargets NAMESPACE apiclient:: FILE ${PROJECT_BINARY_DIR}/apiclientTargets.cmake)

# pkg-config. The prefix is found from where the file lies (${pcfiledir}),
# so the install works from whatever prefix it is given or moved to.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(APICLIENT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH apiclient_pc_to_prefix "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
  string(REGEX REPLACE "/$" "" apiclient_pc_to_prefix "${apiclient_pc_to_prefix}")
  set(APICLIENT_PC_PREFIX "\${pcfiledir}/${apiclient_pc_to_prefix}")
endif()
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE APICLIENT_PC_LIBDIR)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_INCLUDEDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE APICLIENT_PC_INCLUDEDIR)
configure_file(cmake/apiclient.pc.in ${PROJECT_BINARY_DIR}/apiclient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/apiclient.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
