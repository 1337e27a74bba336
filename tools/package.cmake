# Installing: the doors and the sysop's tools into bin/, the helpers only
# the batch files use (doscmd, dospath) into lib/<project>/, the demo batch
# files and the bridge's example configuration into share/<project>/, the
# manual pages into share/man/, the sysop's guide, the copyright and the
# changelog into share/doc/<project>/. CPack builds a Debian package from the
# same rules.
include(GNUInstallDirs)

install(TARGETS uldesc diztidy dropfile doorwire doorconsole RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS doscmd dospath RUNTIME DESTINATION ${DOORS_HELPER_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/demo/Fmove.Bat ${CMAKE_SOURCE_DIR}/tools/demo/Extdiz.Bat
              ${CMAKE_SOURCE_DIR}/tools/share/doorwire.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/tools/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's newest entry names the version being built.
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "tools/debian/changelog starts with \"${changelog_top}\", not version ${PROJECT_VERSION}")
endif()

# Manual pages and the changelog go in compressed, as Debian has them
# (gzip -n: no name or time stamp, the same bytes on every build).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_files)
function(add_compressed source target)
  add_custom_command(OUTPUT ${target}
                     COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${target}
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed_files ${target})
  set(compressed_files ${compressed_files} PARENT_SCOPE)
endfunction()
foreach(page uldesc.1 diztidy.1 doorwire.1 dropfile.1 doorconsole.1 doorwire.conf.5)
  string(REGEX MATCH "[0-9]$" section ${page})
  add_compressed(${CMAKE_SOURCE_DIR}/tools/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_compressed(${CMAKE_SOURCE_DIR}/tools/debian/changelog ${CMAKE_BINARY_DIR}/man/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/man/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Night Harbour doors <doors@nightharbour.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload description and description cleaner doors for BBS nodes")
set(CPACK_PACKAGE_DESCRIPTION "uldesc asks the caller for an upload's description or accepts the one in the
archive; diztidy cleans an archive's file_id.diz; doorwire runs either from a
BBS that writes door32.sys or DOOR.SYS.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Extdiz.Bat reads the uploaded archives with bsdtar.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive-tools")
include(CPack)
