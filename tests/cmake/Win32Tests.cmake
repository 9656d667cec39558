# The Windows side of the tests: GoogleTest built by MinGW, the Windows test program, the helper
# programs, and the scenarios, all run through the Wine sandbox.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SANDBOX ${Python3_EXECUTABLE} ${CLEAVIX_SANDBOX})
set(SANDBOX_ROOT ${CMAKE_BINARY_DIR}/sandbox)
# Native tools the scenarios use from Linux (the sample builder); scripts/test builds them first.
set(CLEAVIX_NATIVE_BIN "${CMAKE_SOURCE_DIR}/build/native/bin" CACHE PATH "Native build bin folder")
set(CMAKE_CROSSCOMPILING_EMULATOR ${SANDBOX} run --root ${SANDBOX_ROOT} --)

# One prefix template per test run; every test takes a fresh copy of it.
add_test(NAME sandbox.template COMMAND ${SANDBOX} template --root ${SANDBOX_ROOT} --fresh)
set_tests_properties(sandbox.template PROPERTIES FIXTURES_SETUP sandbox TIMEOUT 300)
add_test(NAME sandbox.cleanup COMMAND ${SANDBOX} cleanup --root ${SANDBOX_ROOT})
set_tests_properties(sandbox.cleanup PROPERTIES FIXTURES_CLEANUP sandbox)

# The shipped program asks the loader only for system DLLs and for functions old Windows has.
add_test(NAME product.imports
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/check_imports.py $<TARGET_FILE:Cleavix>)

# Helper programs: each tests/support/programs/NAME_win32.cpp of helper_sources (tests/CMakeLists.txt)
# becomes NAME.exe beside Cleavix.exe.
foreach(src ${helper_sources})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_win32$" "" name ${name})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE cleavix_win32 cleavix_testsupport)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  list(APPEND CLEAVIX_HELPERS ${name})
endforeach()

# The Windows test program: the files of win32_test_sources (tests/CMakeLists.txt) in one program,
# registered as one test (each Wine start costs a second or two). A file may ask for more runs of it under other
# Windows versions with a line "// sandbox-versions: winme win98 ..." ; those runs take the tests
# whose suite names end in _V_<version> (for example PlatformTest_V_winme).
if(win32_test_sources)
  add_executable(cleavix_win32_tests ${win32_test_sources})
  target_link_libraries(cleavix_win32_tests PRIVATE cleavix_win32 cleavix_testsupport gtest gmock gtest_main)
  set_target_properties(cleavix_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_test(NAME win32.tests COMMAND cleavix_win32_tests --gtest_filter=-*_V_*)
  set_tests_properties(win32.tests PROPERTIES FIXTURES_REQUIRED sandbox TIMEOUT 600)
  set(versions)
  foreach(src ${win32_test_sources})
    file(STRINGS ${src} lines REGEX "^// sandbox-versions:")
    foreach(line ${lines})
      string(REGEX REPLACE "^// sandbox-versions:" "" v "${line}")
      separate_arguments(v)
      list(APPEND versions ${v})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES versions)
  foreach(v ${versions})
    add_test(NAME win32.tests.${v}
      COMMAND ${SANDBOX} run --root ${SANDBOX_ROOT} --version ${v} --
              $<TARGET_FILE:cleavix_win32_tests> --gtest_filter=*_V_${v}.*)
    set_tests_properties(win32.tests.${v} PROPERTIES FIXTURES_REQUIRED sandbox TIMEOUT 600)
  endforeach()
endif()

# Scenarios: each tests/scenario/test_*.py of scenario_sources (tests/CMakeLists.txt) is one test,
# run by Python's unittest against the real Cleavix.exe in fresh sandbox prefixes.
foreach(src ${scenario_sources})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "^test_" "" short ${name})
  add_test(NAME scenario.${short}
    COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/scenario)
  set_tests_properties(scenario.${short} PROPERTIES
    FIXTURES_REQUIRED sandbox TIMEOUT 900
    ENVIRONMENT "CLEAVIX_BIN=${CMAKE_BINARY_DIR}/bin;CLEAVIX_NATIVE_BIN=${CLEAVIX_NATIVE_BIN};CLEAVIX_SANDBOX_ROOT=${SANDBOX_ROOT};CLEAVIX_SOURCE=${CMAKE_SOURCE_DIR};CLEAVIX_VERSION=${CLEAVIX_VERSION};PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/support/sandbox;PYTHONDONTWRITEBYTECODE=1")
endforeach()
