# The Windows program's tests, in the Windows build's own ctest (the
# `windows` preset, build-windows/), run on the Linux host that cross-built
# it: the end-to-end cases under Wine, and a look at the core as MinGW-w64
# compiled it.  The host build's ctest knows nothing of them.
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING OR NOT BOOTMEND_TESTS)
  return()
endif()
enable_testing()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Holds a drive as a run does, with the platform's own code, for the tests
# of a second run's wait and of other programs refused meanwhile.
add_executable(hold_drive tests/windows/hold_drive.cpp)
target_link_libraries(hold_drive PRIVATE bootmend_platform)
target_link_options(hold_drive PRIVATE -static)
set_target_properties(hold_drive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Without Wine it is skipped (77), or fails under CI.  A fresh Wine prefix
# takes some seconds to make.
add_test(NAME e2e_windows
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/scenarios.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77)

# Drives that are FAT disk images; without Wine, mtools or dosfstools it is
# skipped (77), or fails under CI.
add_test(NAME e2e_windows_images
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/images.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows_images PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77)

# The program as its host starts and stops it: closed standard handles,
# Ctrl-C, letters without drives, images other programs hold, attributes.
add_test(NAME e2e_windows_host
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/host.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows_host PROPERTIES LABELS windows TIMEOUT 300 SKIP_RETURN_CODE 77)

# Drives the program may not change, each refusal with its line of why: no
# drive A, a root the user may not write, a read-only and a full file
# system (the last three as root), a config.sys another program holds.
add_test(NAME e2e_windows_refusals
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/refusals.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows_refusals PROPERTIES LABELS windows TIMEOUT 300
                                                     SKIP_RETURN_CODE 77)

# A real drive whose writes come out short (a file-size limit) and whose
# flush fails (strace's fault injection): each run fails before the old
# config.sys goes; without strace those of the flush are skipped (77), or
# fail under CI.
add_test(NAME e2e_windows_faults
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/faults.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive>)
set_tests_properties(e2e_windows_faults PROPERTIES LABELS windows TIMEOUT 300
                                                   SKIP_RETURN_CODE 77)

# The Windows program and the Linux program of the host build on one image
# at once; without the Linux program, strace or Wine it is skipped (77), or
# fails under CI.
set(BOOTMEND_LINUX_PROGRAM ${CMAKE_SOURCE_DIR}/build/bootmend CACHE FILEPATH
    "The Linux program that the Windows program's tests run beside it")
add_test(NAME e2e_windows_with_linux
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/with_linux.py
          $<TARGET_FILE:bootmend> $<TARGET_FILE:hold_drive> ${BOOTMEND_LINUX_PROGRAM})
set_tests_properties(e2e_windows_with_linux PROPERTIES LABELS windows TIMEOUT 300
                     SKIP_RETURN_CODE 77)

# The platform's contract on the Windows program's drives, under Wine: the
# table of tests/contract/, built with GoogleTest from its sources where
# Debian's googletest package puts them; without them the test is skipped,
# or fails under CI.
set(BOOTMEND_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(contract_windows "")
if(EXISTS ${BOOTMEND_GTEST_SOURCES}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${BOOTMEND_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest is built with its own warnings, not the program's.
  set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
  set(BOOTMEND_GTEST gtest)
  add_subdirectory(tests/contract ${CMAKE_BINARY_DIR}/contract)
  foreach(disk contract image_contract)
    add_executable(${disk}_windows tests/contract/windows_${disk}_disk.cpp
      tests/contract/windows_contract_lock.cpp)
    target_link_libraries(${disk}_windows
      PRIVATE contract_cases contract_dos_names bootmend_platform gtest_main)
    target_link_options(${disk}_windows PRIVATE -static)
    list(APPEND contract_windows $<TARGET_FILE:${disk}_windows>)
  endforeach()
  target_link_libraries(image_contract_windows PRIVATE contract_image_disk)
  # Beside the contract on a real drive, the real drive's own check of the
  # names Windows gives its handles.
  target_sources(contract_windows PRIVATE tests/windows/real_drive_names_test.cpp)
else()
  set(contract_windows none none)
endif()
add_test(NAME contract_windows
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/windows/contract.py
          ${contract_windows})
set_tests_properties(contract_windows PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77)

# The MinGW runtime must not creep into the core either (a stack probe, a
# helper of its own): the core links against nothing but the platform.
add_test(NAME core_is_freestanding_windows
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:bootmend_core>
          -P ${CMAKE_SOURCE_DIR}/tests/check_freestanding.cmake)
set_tests_properties(core_is_freestanding_windows PROPERTIES LABELS windows)

# The longest first, where the run has fewer jobs than tests.
include(${CMAKE_SOURCE_DIR}/cmake/test_costs.cmake)
bootmend_test_costs(e2e_windows 14 contract_windows 9 e2e_windows_host 9 e2e_windows_images 8
                    e2e_windows_refusals 6 e2e_windows_with_linux 6)
