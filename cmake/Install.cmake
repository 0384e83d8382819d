# Installs the library, its public headers, a CMake package config
# (find_package(zeroconfig CONFIG) -> zeroconfig::zeroconfig) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

set(ZEROCONFIG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zeroconfig)

install(TARGETS zeroconfig EXPORT zeroconfigTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The static build also installs the shared library libzeroconfig.so.<major>
# (zeroconfig::zeroconfig_shared, the C interface's library for run-time
# loaders such as the .NET binding); the C header comes with the others. Its
# unversioned name is left out, so that -lzeroconfig (pkg-config) still links
# the static library, as it did before the shared one was added.
if(NOT BUILD_SHARED_LIBS)
  install(TARGETS zeroconfig_shared EXPORT zeroconfigTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY include/zeroconfig include/servicebus
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT zeroconfigTargets
  NAMESPACE zeroconfig::
  DESTINATION ${ZEROCONFIG_CMAKE_DIR})

configure_package_config_file(cmake/zeroconfigConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zeroconfigConfig.cmake
  INSTALL_DESTINATION ${ZEROCONFIG_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zeroconfigConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/zeroconfigConfig.cmake
  ${PROJECT_BINARY_DIR}/zeroconfigConfigVersion.cmake
  DESTINATION ${ZEROCONFIG_CMAKE_DIR})

# The pkg-config file locates the prefix from its own place, so that an
# install with --prefix or DESTDIR stays correct.
set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH ZEROCONFIG_PC_PREFIX "/prefix/${pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" ZEROCONFIG_PC_PREFIX "\${pcfiledir}/${ZEROCONFIG_PC_PREFIX}")
# A static library needs its dependencies on every consumer's link line.
if(BUILD_SHARED_LIBS)
  set(ZEROCONFIG_PC_REQUIRES "Requires.private")
else()
  set(ZEROCONFIG_PC_REQUIRES "Requires")
endif()
configure_file(cmake/zeroconfig.pc.in ${PROJECT_BINARY_DIR}/zeroconfig.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zeroconfig.pc
  DESTINATION ${pc_dir})
