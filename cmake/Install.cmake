# Installs the library, its public headers, a CMake package config
# (find_package(zeroconfig CONFIG) -> zeroconfig::zeroconfig) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

set(ZEROCONFIG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zeroconfig)

install(TARGETS zeroconfig EXPORT zeroconfigTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The static build also installs the shared library libzeroconfig.so
# (zeroconfig::zeroconfig_shared), with its link name, so that -lzeroconfig
# links the shared library, which brings its own dependencies, from C as
# from C++; CMake's zeroconfig::zeroconfig stays the static one.
if(NOT BUILD_SHARED_LIBS)
  install(TARGETS zeroconfig_shared EXPORT zeroconfigTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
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

# The pkg-config files locate the prefix from their own place, so that an
# install with --prefix or DESTDIR stays correct. The public headers need
# neither nats.c nor simdjson, so the file names them as libraries of a static
# link only: as Requires.private they would also hand their compile flags
# (simdjson's definitions) to every consumer.
set(ZEROCONFIG_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH ZEROCONFIG_PC_PREFIX "/prefix/${ZEROCONFIG_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" ZEROCONFIG_PC_PREFIX "\${pcfiledir}/${ZEROCONFIG_PC_PREFIX}")
configure_file(cmake/zeroconfig.pc.in ${PROJECT_BINARY_DIR}/zeroconfig.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zeroconfig.pc
  DESTINATION ${ZEROCONFIG_PC_DIR})

# A directory's absolute path once installed, as install-time CMake code:
# `cmake --install --prefix` may choose another prefix than the configured one.
function(zeroconfig_installed_dir variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# Installs `template` as `destination`/`name`, configured at install time
# with the installed absolute paths: @ZEROCONFIG_BINDIR@, @ZEROCONFIG_LIBDIR@,
# and @PROJECT_VERSION_MAJOR@, for files that name other installed files.
function(zeroconfig_install_configured template destination name)
  zeroconfig_installed_dir(bindir "${CMAKE_INSTALL_BINDIR}")
  zeroconfig_installed_dir(libdir "${CMAKE_INSTALL_LIBDIR}")
  zeroconfig_installed_dir(target_dir "${destination}")
  install(CODE "
    set(ZEROCONFIG_BINDIR \"${bindir}\")
    set(ZEROCONFIG_LIBDIR \"${libdir}\")
    set(PROJECT_VERSION_MAJOR \"${PROJECT_VERSION_MAJOR}\")
    set(installed \"\$ENV{DESTDIR}${target_dir}/${name}\")
    message(STATUS \"Installing: \${installed}\")
    configure_file(\"${template}\" \"\${installed}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}\")
  ")
endfunction()

# What an operator runs the service with: its systemd unit, a drop-in for
# Debian's nats-server and an example nodes file. A distribution's package
# puts the unit where systemd looks (ZEROCONFIG_SYSTEMD_UNIT_DIR); the
# drop-in stays beside the example, for the operator to take in.
if(ZEROCONFIG_BUILD_TOOLS)
  zeroconfig_install_configured(${PROJECT_SOURCE_DIR}/packaging/systemd/zeroconfig-service.service.in
    ${ZEROCONFIG_SYSTEMD_UNIT_DIR} zeroconfig-service.service)
  install(FILES packaging/systemd/nats-server.service.d/zeroconfig.conf
    DESTINATION ${ZEROCONFIG_DATA_DIR}/systemd/nats-server.service.d)
  install(FILES examples/nodes.json DESTINATION ${ZEROCONFIG_DATA_DIR})
endif()
