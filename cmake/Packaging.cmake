# The packaged program. `make package` (scripts/package.sh) builds the relocatable archive and
# its update package itself; CPack builds the .deb from the install rules below.

# The Ed25519 public key that update packages must be signed with (a PEM file). Compiled into
# one object only, so changing it rebuilds little.
set(LUMETRA_UPDATE_KEY "" CACHE FILEPATH "PEM file of the public key update packages are signed with")
if(LUMETRA_UPDATE_KEY)
  file(READ "${LUMETRA_UPDATE_KEY}" update_key_pem)
  string(REGEX REPLACE "-----[^-]*-----" "" update_key_b64 "${update_key_pem}")
  string(REGEX REPLACE "[ \t\r\n]" "" update_key_b64 "${update_key_b64}")
  set_source_files_properties(src/lumetra/update/trusted_key.cpp PROPERTIES
    COMPILE_DEFINITIONS LUMETRA_UPDATE_PUBLIC_KEY="${update_key_b64}")
endif()

# A system install (the .deb) says so in its marker: the package manager owns it, and the
# program never replaces itself there.
set(LUMETRA_CLIENT_VERSION 1.3.3)
set(LUMETRA_DESKTOP_EXEC lumetra-desktop)
set(LUMETRA_DESKTOP_ICON lumetra)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/system/lumetra-package.json
     "{\n  \"packaged\": true,\n  \"kind\": \"system\",\n  \"version\": \"${LUMETRA_CLIENT_VERSION}\"\n}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/system/lumetra-package.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lumetra)
configure_file(packaging/lumetra.desktop.in ${CMAKE_BINARY_DIR}/packaging/system/lumetra.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/system/lumetra.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/lumetra.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# lumetra-master as a system service: the unit and its user. Installing the package neither
# enables nor starts it.
install(FILES packaging/lumetra-master.service DESTINATION lib/systemd/system)
install(FILES packaging/lumetra-master.sysusers DESTINATION lib/sysusers.d RENAME lumetra-master.conf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_PACKAGE_NAME lumetra)
set(CPACK_PACKAGE_VERSION ${LUMETRA_CLIENT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumetra")
set(CPACK_PACKAGE_CONTACT "Lumetra <lumetra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console games front end for the sofa, driven by a game controller")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
