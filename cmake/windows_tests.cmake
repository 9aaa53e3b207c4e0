# The Windows program's tests, run from the host build's ctest: under Wine,
# and a look at the core as MinGW-w64 compiled it.  The program has a build
# of its own (the `windows` preset, in build-windows/), made before these
# tests run.
if(WIN32 OR CMAKE_CROSSCOMPILING OR NOT BOOTMEND_TESTS)
  return()
endif()

set(windows_build ${CMAKE_SOURCE_DIR}/build-windows)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_windows
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows_scenarios.py
          ${windows_build}/bootmend.exe)
# A fresh Wine prefix takes some seconds to make.
set_tests_properties(e2e_windows PROPERTIES LABELS windows TIMEOUT 600)

# The MinGW runtime must not creep into the core either (a stack probe, a
# helper of its own): the core links against nothing but the platform.
find_program(BOOTMEND_MINGW_NM NAMES x86_64-w64-mingw32-nm)
add_test(NAME core_is_freestanding_windows
  COMMAND ${CMAKE_COMMAND} -DNM=${BOOTMEND_MINGW_NM}
          -DLIBRARY=${windows_build}/libbootmend_core.a
          -P ${CMAKE_SOURCE_DIR}/tests/check_freestanding.cmake)
set_tests_properties(core_is_freestanding_windows PROPERTIES LABELS windows)
