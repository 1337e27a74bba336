# Installing: the doors, the command interpreter and the sysop's tools into
# bin/, the demo batch files and the bridge's example configuration into
# share/<project>/, the sysop's guide into share/doc/<project>/. CPack builds
# a Debian package from the same rules.
include(GNUInstallDirs)

install(TARGETS uldesc diztidy doscmd dospath dropfile doorwire doorconsole RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/demo/Fmove.Bat ${CMAKE_SOURCE_DIR}/tools/demo/Extdiz.Bat
              ${CMAKE_SOURCE_DIR}/tools/share/doorwire.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/man/doorconsole.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Night Harbour doors <doors@nightharbour.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload description and description cleaner doors for BBS nodes")
set(CPACK_PACKAGE_DESCRIPTION "uldesc asks the caller for an upload's description or accepts the one in the \
archive; diztidy cleans an archive's file_id.diz; doorwire runs either from a BBS that writes door32.sys or DOOR.SYS.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Extdiz.Bat extracts descriptions with unzip.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip")
include(CPack)
