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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cleavix)
set(CPACK_PACKAGE_VERSION "${CLEAVIX_VERSION}")
set(CPACK_PACKAGE_VENDOR Ulvenor)
set(CPACK_PACKAGE_CONTACT "Ulvenor support <support@ulvenor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillmoth removal from Windows volumes mounted on Linux")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "cleavix-offline walks a Windows volume mounted on Linux (from a rescue system, or a disk
attached to another machine), repairs the programs that the Quillmoth virus infected,
deletes its stand-alone copies and writes the same log and report as the Windows tool.
cleavix-logs reads the logs of many machines and tells, per machine, whether the virus
is gone, left, or the log cannot say.")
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
