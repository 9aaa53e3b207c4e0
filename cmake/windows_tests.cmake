# The Windows program's tests, in the Windows build's own ctest (the
# `windows` preset, build-windows/), run on the Linux host that cross-built
# it: the end-to-end cases under Wine, and a look at the core as MinGW-w64
# compiled it.  The host build's ctest knows nothing of them.
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING OR NOT BOOTMEND_TESTS)
  return()
endif()
enable_testing()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Holds a drive as a run does, for the test of a second run's wait.
add_executable(hold_drive tests/windows/hold_drive.cpp)
target_link_options(hold_drive PRIVATE -static)
set_target_properties(hold_drive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Without Wine it is skipped (77), or fails under CI.  A fresh Wine prefix
# takes some seconds to make.
add_test(NAME e2e_windows
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows_scenarios.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77)

# Drives that are FAT disk images; without Wine, mtools or dosfstools it is
# skipped (77), or fails under CI.
add_test(NAME e2e_windows_images
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows_images.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows_images PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77)

# The program as its host starts and stops it: closed standard handles,
# Ctrl-C, letters without drives, images other programs hold, attributes.
add_test(NAME e2e_windows_host
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows_host.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows_host PROPERTIES LABELS windows TIMEOUT 300 SKIP_RETURN_CODE 77)

# The MinGW runtime must not creep into the core either (a stack probe, a
# helper of its own): the core links against nothing but the platform.
add_test(NAME core_is_freestanding_windows
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:bootmend_core>
          -P ${CMAKE_SOURCE_DIR}/tests/check_freestanding.cmake)
set_tests_properties(core_is_freestanding_windows PROPERTIES LABELS windows)
