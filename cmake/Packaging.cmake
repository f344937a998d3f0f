# Release artefacts with CPack: a ZIP for Windows (the service and client .exe files, the packages
# folder beside them, a README for both) and a .deb for Linux (the binary, a systemd unit that
# restarts it on failure, a udev rule that gives the tethrin's serial ports to the service's group).
set(CPACK_PACKAGE_NAME tethrin-bridge)
set(CPACK_PACKAGE_VENDOR "tethrin-bridge developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local socket service for the tethrin USB radio adapter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tethrin-bridge developers <bridge@localhost>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS tethrin-bridge tethrin-cli RUNTIME DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/packages DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS tethrin-bridge tethrin-cli RUNTIME DESTINATION bin)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/packages DESTINATION share/tethrin-bridge)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tethrin-bridge.service
          DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/60-tethrin.rules DESTINATION lib/udev/rules.d)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/linux/postinst ${PROJECT_SOURCE_DIR}/packaging/linux/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
