# Helpers shared by the project's CMake files.

# Every source file is named in a list of the CMakeLists.txt of its folder (or of the nearest
# folder above it that has one); nothing is picked up by a pattern. A listed file that is missing
# stops the configuration (CMake cannot find it), and so does a file that no list names:
#
#   cleavix_check_listed(${portable_sources} ${win32_sources} ...)
#
# at the end of a CMakeLists.txt, after its add_subdirectory() calls, with every list it keeps
# (those of both sides, whichever side builds), fails when a .c or .cpp file below the current
# folder is in none of them, or when a folder below it has a CMakeLists.txt that is never added.
# Files below a folder with a CMakeLists.txt of its own are that file's to list. PATTERNS names
# other kinds of file that must be listed too (the scenarios' test_*.py).
function(cleavix_check_listed)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "PATTERNS")
  set(here "${CMAKE_CURRENT_SOURCE_DIR}")
  set(listed)
  foreach(f ${arg_UNPARSED_ARGUMENTS})
    get_filename_component(f "${f}" ABSOLUTE BASE_DIR "${here}")
    list(APPEND listed "${f}")
  endforeach()
  get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)

  set(globs "${here}/*.cpp" "${here}/*.c" "${here}/CMakeLists.txt")
  foreach(p ${arg_PATTERNS})
    list(APPEND globs "${here}/${p}")
  endforeach()
  # CONFIGURE_DEPENDS: a file added later runs the check again at the next build.
  file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false ${globs})

  set(problems)
  foreach(f ${found})
    get_filename_component(dir "${f}" DIRECTORY)
    get_filename_component(name "${f}" NAME)
    if(name STREQUAL "CMakeLists.txt")
      if(dir STREQUAL here)
        continue()
      endif()
      set(dir "${dir}/..")  # a folder's own CMakeLists.txt is owned by the folder above it
      get_filename_component(dir "${dir}" ABSOLUTE)
    endif()
    # The nearest folder at or above DIR, below HERE, with a CMakeLists.txt of its own owns F.
    set(owner "")
    while(NOT dir STREQUAL here)
      if(EXISTS "${dir}/CMakeLists.txt")
        set(owner "${dir}")
        break()
      endif()
      get_filename_component(dir "${dir}/.." ABSOLUTE)
    endwhile()
    if(name STREQUAL "CMakeLists.txt")
      get_filename_component(sub "${f}" DIRECTORY)
      if(owner STREQUAL "" AND NOT sub IN_LIST added)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${sub}")
        list(APPEND problems "  ${rel}/: has a CMakeLists.txt that no add_subdirectory() adds")
      endif()
    elseif(owner STREQUAL "" AND NOT f IN_LIST listed)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${f}")
      file(RELATIVE_PATH owner_file "${CMAKE_SOURCE_DIR}" "${here}/CMakeLists.txt")
      list(APPEND problems "  ${rel}: in no source list of ${owner_file}")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Files the build does not know:\n${text}")
  endif()
endfunction()

# Fails unless every file of the list VAR ends in SUFFIX (before .cpp or .c): the Windows-only
# lists hold _win32 files, the Linux-only lists _posix files, and the portable lists neither.
function(cleavix_check_suffix var suffix)
  foreach(f ${${var}})
    get_filename_component(stem "${f}" NAME_WLE)
    if(suffix STREQUAL "")
      if(stem MATCHES "_(win32|posix)$")
        message(FATAL_ERROR "${f}: in the portable list ${var}, but its name ends in ${CMAKE_MATCH_0}")
      endif()
    elseif(NOT stem MATCHES "${suffix}$")
      message(FATAL_ERROR "${f}: in the list ${var}, but its name does not end in ${suffix}")
    endif()
  endforeach()
endfunction()

# The Wine sandbox runner: every Windows program the tests start goes through it.
set(CLEAVIX_SANDBOX "${CMAKE_SOURCE_DIR}/tests/support/sandbox/sandbox.py")
