# What the library's packages install: the run-time library with its ID list and udev rule, the
# development files (the simulated boards install from simboard/module).
include(CMakePackageConfigHelpers)

install(TARGETS bridgelink EXPORT BridgelinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT libbridgelink NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/share/bridgelink/usb-ids
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bridgelink COMPONENT libbridgelink)
install(FILES ${PROJECT_BINARY_DIR}/share/udev/60-bridgelink.rules
  DESTINATION lib/udev/rules.d COMPONENT libbridgelink)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT libbridgelink)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/bridgelink/bridgelink.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bridgelink COMPONENT dev)
# The prefix is written at install time, as an absolute path: pkg-config drops -I/usr/include
# and -L of the system's library folders only when they are spelt so (a path relative to the
# file would reach a cross compiler's sysroot as the build machine's headers).
set(pcPrefix "@installPrefix@")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/bridgelink.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/bridgelink.pc.in @ONLY)
install(CODE "
  set(installPrefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/bridgelink.pc\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/bridgelink.pc.in\" \"\${pc}\" @ONLY)
  message(STATUS \"Installing: \${pc}\")
" COMPONENT dev)
set(configDir ${CMAKE_INSTALL_LIBDIR}/cmake/Bridgelink)
install(EXPORT BridgelinkTargets NAMESPACE Bridgelink:: DESTINATION ${configDir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/BridgelinkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/BridgelinkConfig.cmake INSTALL_DESTINATION ${configDir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/BridgelinkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/BridgelinkConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/BridgelinkConfigVersion.cmake
  DESTINATION ${configDir} COMPONENT dev)
