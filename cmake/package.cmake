# make package: a Debian package (and an RPM where rpmbuild is installed) of the same files as
# make install, under /usr, in the form the distributions' checkers accept: stripped programs,
# manual pages compressed by `gzip -9n` (no name, no time: the same bytes every build), the
# copyright file and a compressed changelog in the documentation folder.
find_program(VIRARI_GZIP gzip)
set(VIRARI_MAN_PAGES virari tuqrun virari-asm virari-dis virari-dbg)
if(VIRARI_GZIP)
  set(compressed_pages)
  foreach(page ${VIRARI_MAN_PAGES})
    set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/man/${page}.1
              ${CMAKE_BINARY_DIR}/man/${page}.1
      COMMAND ${VIRARI_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${page}.1
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}.1 VERBATIM)
    list(APPEND compressed_pages ${out})
  endforeach()
  set(changelog ${CMAKE_BINARY_DIR}/man/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
            ${CMAKE_BINARY_DIR}/man/changelog
    COMMAND ${VIRARI_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(virari_compressed_docs ALL DEPENDS ${compressed_pages} ${changelog})
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  # Without gzip the pages go in as they are: man reads them the same.
  list(TRANSFORM VIRARI_MAN_PAGES REPLACE "(.+)" "docs/man/\\1.1" OUTPUT_VARIABLE plain_pages)
  install(FILES ${plain_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES cmake/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The runner is linked whole on purpose (its start-up; see CMakeLists.txt): lintian is told so.
if(VIRARI_STATIC_PIE)
  install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME virari)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME virari)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "virari maintainers <virari@example.org>")
set(CPACK_PACKAGE_VENDOR "The virari developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "runner, assembler and debugger for TUQ ZR-32 and TUQ-VM32 programs")
# The long description as the control file shows it, wrapped at 72 columns (lintian asks for
# lines under 80).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "virari loads ZRE executables of the TUQ system and runs ZR-32"
  "register-machine code, every cycle counted and paced to the CPU's rated"
  "clock, and TUQ-VM32 stack bytecode, translated to x86-64 code where it"
  "can. Guests get console, file, process, clock and IPv4 network system"
  "calls. Also here: the assembler virari-asm with its include library,"
  "the disassembler virari-dis, the debugger virari-dbg, the manual pages,"
  "the documentation and the example programs.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

# Debian files emulators of other machines' programs (qemu-user, dosbox) under otherosfs.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(VIRARI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VIRARI_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries the programs link, as dependencies
endif()

find_program(VIRARI_RPMBUILD rpmbuild)
if(VIRARI_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-virari")
  set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
  set(CPACK_RPM_PACKAGE_AUTOREQ ON)
  # The folders the system already owns are not the package's to claim.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/doc)
endif()
include(CPack)

# The Windows zip (make dist-windows, and every Windows build so that its tests can unpack it):
# the four programs with the include library beside them, where virari-asm.exe looks first, the
# README, the documentation and the example programs, in one folder named for the version.
if(WIN32)
  set(zip_name virari-${PROJECT_VERSION}-windows-x64)
  set(stage ${CMAKE_BINARY_DIR}/${zip_name})
  file(GLOB_RECURSE zip_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*
    ${CMAKE_SOURCE_DIR}/examples/*.s ${CMAKE_SOURCE_DIR}/include/*)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${zip_name}.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${CMAKE_BINARY_DIR}/${zip_name}.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:virari> $<TARGET_FILE:virari-asm>
            $<TARGET_FILE:virari-dis> $<TARGET_FILE:virari-dbg> ${CMAKE_SOURCE_DIR}/README.md
            ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/docs ${stage}/docs
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/examples ${stage}/examples
    COMMAND ${CMAKE_COMMAND} -E rm -f ${stage}/examples/CMakeLists.txt
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/include ${stage}/include
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip_name}.zip --format=zip ${zip_name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS virari virari-asm virari-dis virari-dbg ${zip_sources} ${CMAKE_SOURCE_DIR}/README.md
    VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/${zip_name}.zip)
endif()
