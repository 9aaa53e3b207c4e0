# BOOTMEND.COM, the DOS program: the core and the DOS platform compiled by
# the host's g++ as 16-bit real-mode code (for a 386 or later), without any
# library, and linked by platform/dos/com.ld into a flat image at 100h.
if(BOOTMEND_SANITIZE OR CMAKE_CROSSCOMPILING)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "BOOTMEND.COM is not built: it needs g++, not ${CMAKE_CXX_COMPILER_ID}")
  return()
endif()

set(dos_dir ${CMAKE_CURRENT_SOURCE_DIR}/platform/dos)
set(dos_com ${CMAKE_BINARY_DIR}/BOOTMEND.COM)
# Small blocks: code, data and stack share one 64 KB segment.  The whole
# program is built as the core is, with no library at all.
set(dos_code_flags
  -m16 -march=i386 -Oz -fomit-frame-pointer -mregparm=3 -mpreferred-stack-boundary=2
  ${BOOTMEND_CORE_FLAGS} -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-stack-protector
  -ffunction-sections -fdata-sections -fno-ident -flto)

add_library(bootmend_dos OBJECT
  ${BOOTMEND_CORE_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp
  ${dos_dir}/dos_start.cpp
  ${dos_dir}/dos_command_line.cpp
  ${dos_dir}/platform_dos.cpp
  ${dos_dir}/dos_memory.cpp)
target_include_directories(bootmend_dos PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bootmend_dos PRIVATE BOOTMEND_TEXT_BLOCK=512)
target_compile_options(bootmend_dos PRIVATE ${dos_code_flags})
# The call in the startup code and the calls the compiler emits for copies
# appear only after link-time optimisation has run.
set_source_files_properties(${dos_dir}/dos_start.cpp ${dos_dir}/dos_memory.cpp
  TARGET_DIRECTORY bootmend_dos PROPERTIES COMPILE_OPTIONS -fno-lto)

add_custom_command(OUTPUT ${dos_com}
  COMMAND ${CMAKE_CXX_COMPILER} ${dos_code_flags} -nostdlib -static
          -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments
          -T ${dos_dir}/com.ld -o ${dos_com} $<TARGET_OBJECTS:bootmend_dos>
  DEPENDS bootmend_dos $<TARGET_OBJECTS:bootmend_dos> ${dos_dir}/com.ld
  COMMAND_EXPAND_LISTS
  COMMENT "Linking BOOTMEND.COM"
  VERBATIM)
add_custom_target(bootmend_com ALL DEPENDS ${dos_com})

if(BOOTMEND_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # BOOTMEND.COM stays within 3.5 KB.
  add_test(NAME dos_com_size
    COMMAND ${CMAKE_COMMAND} -DCOM=${dos_com} -DLIMIT=3584
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/check_size.cmake)
  set_tests_properties(dos_com_size PROPERTIES LABELS dos TIMEOUT 60)
  # Every e2e/dos/*.py runs BOOTMEND.COM, in DOSBox or in an emulated processor;
  # one whose tools are missing exits 77 (skipped), or fails under CI.
  file(GLOB dos_e2e CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/dos/*.py)
  foreach(script IN LISTS dos_e2e)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_dos_${name} COMMAND Python3::Interpreter ${script} ${dos_com})
    set_tests_properties(e2e_dos_${name} PROPERTIES LABELS dos TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
  include(${PROJECT_SOURCE_DIR}/cmake/test_costs.cmake)
  bootmend_test_costs(e2e_dos_freedos 16 e2e_dos_scenarios 4)
endif()
