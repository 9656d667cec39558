# The version, written once in the top CMakeLists.txt (project(... VERSION ...)), made available
# to everything else: the resource script and the manifest (through generated files), the
# programs' --version, the tests' environment and the packages.
set(CLEAVIX_VERSION "${PROJECT_VERSION}")
foreach(part MAJOR MINOR PATCH)
  set(CLEAVIX_VERSION_${part} "${PROJECT_VERSION_${part}}")
  if(CLEAVIX_VERSION_${part} STREQUAL "")
    set(CLEAVIX_VERSION_${part} 0)
  endif()
endforeach()

# Generated files live here; the Windows program's resource script reads both.
set(CLEAVIX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/CleavixVersion.h.in" "${CLEAVIX_GENERATED_DIR}/CleavixVersion.h" @ONLY)
if(CLEAVIX_WIN32)
  configure_file("${CMAKE_SOURCE_DIR}/src/res/Cleavix.manifest.in" "${CLEAVIX_GENERATED_DIR}/Cleavix.manifest" @ONLY)
endif()
