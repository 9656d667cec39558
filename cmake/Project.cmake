# Helpers shared by the project's CMake files.

# Adds every sub-folder of DIR that has a CMakeLists.txt of its own, so that a subsystem can add
# its own targets without touching a shared file.
function(cleavix_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# The Wine sandbox runner: every Windows program the tests start goes through it.
set(CLEAVIX_SANDBOX "${CMAKE_SOURCE_DIR}/tests/support/sandbox/sandbox.py")
