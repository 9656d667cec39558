# The release. On Windows: the README.txt that goes into the zip beside Cleavix.exe, with Windows
# line ends and the build's version. On Linux: install rules for the programs and their manual
# pages, and CPack's Debian package of them (scripts/package makes it from the static build).

if(CLEAVIX_WIN32)
  configure_file("${CMAKE_SOURCE_DIR}/docs/windows/README.txt.in" "${CMAKE_BINARY_DIR}/dist/README.txt"
                 @ONLY NEWLINE_STYLE CRLF)
  return()
endif()

# The Linux programs the package ships, each with its manual page docs/man/NAME.1. A program is
# packaged when its target exists in this tree; its page is installed when the page exists (the
# package test asks for one per program).
set(CLEAVIX_RELEASE_PROGRAMS cleavix-offline cleavix-logs)

find_program(CLEAVIX_GZIP gzip REQUIRED)
set(man_pages)
foreach(program ${CLEAVIX_RELEASE_PROGRAMS})
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION bin)
  set(page "${CMAKE_SOURCE_DIR}/docs/man/${program}.1")
  if(EXISTS "${page}")
    # Debian keeps manual pages compressed, without a name or time stamp in the gzip header.
    set(packed "${CMAKE_BINARY_DIR}/man/${program}.1.gz")
    add_custom_command(OUTPUT "${packed}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
      COMMAND sh -c "'${CLEAVIX_GZIP}' -9nc '${page}' > '${packed}'"
      DEPENDS "${page}" VERBATIM)
    list(APPEND man_pages "${packed}")
    install(FILES "${packed}" DESTINATION share/man/man1)
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES "${CMAKE_SOURCE_DIR}/docs/debian/copyright" DESTINATION share/doc/cleavix)

# The Debian changelog of this native package (changelog.gz, as Debian names it for a package
# without a Debian revision), made when the package is: its date is SOURCE_DATE_EPOCH, which
# scripts/package sets to the commit's time, so one commit gives one package, byte for byte.
set(CLEAVIX_CHANGELOG_IN "${CMAKE_SOURCE_DIR}/docs/debian/changelog.in")
set(CLEAVIX_CHANGELOG "${CMAKE_BINARY_DIR}/doc/changelog")
install(CODE "
  string(TIMESTAMP CLEAVIX_CHANGELOG_DATE \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
  set(CLEAVIX_VERSION \"${CLEAVIX_VERSION}\")
  configure_file(\"${CLEAVIX_CHANGELOG_IN}\" \"${CLEAVIX_CHANGELOG}\" @ONLY)
  execute_process(COMMAND \"${CLEAVIX_GZIP}\" -9nf \"${CLEAVIX_CHANGELOG}\" RESULT_VARIABLE packed)
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR \"gzip of the changelog failed\")
  endif()
")
install(FILES "${CLEAVIX_CHANGELOG}.gz" DESTINATION share/doc/cleavix RENAME changelog.gz)
# lintian's tags that this package earns on purpose, each with its reason.
install(FILES "${CMAKE_SOURCE_DIR}/docs/debian/lintian-overrides" DESTINATION share/lintian/overrides
        RENAME cleavix)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cleavix)
set(CPACK_PACKAGE_VERSION "${CLEAVIX_VERSION}")
set(CPACK_PACKAGE_VENDOR Ulvenor)
set(CPACK_PACKAGE_CONTACT "Ulvenor support <support@ulvenor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillmoth removal from Windows volumes mounted on Linux")
# The description's lines are at most 80 characters, as Debian wants them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "cleavix-offline walks a Windows volume mounted on Linux (from a rescue system,
or a disk attached to another machine), repairs the programs that the Quillmoth
virus infected, deletes its stand-alone copies and writes the same log and
report as the Windows tool. cleavix-logs reads the logs of many machines and
tells, per machine, whether the virus is gone, left, or the log cannot say.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Static programs need nothing; a dynamic build's package asks for the libraries it links.
if(CLEAVIX_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
