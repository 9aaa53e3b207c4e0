# What the Linux program's start costs: it loads no shared library but the
# C library (and the loader, which is loaded for every program anyway), and
# makes no probe of the processor of its own.  Each other library
# (libstdc++, libm, libgcc_s) cost every run its loading and relocation,
# more than a quarter of a run on a floppy image; the probe that the
# compiler's function clones bring (libgcc's __cpu_indicator_init, whose
# cpuid a virtual machine traps) a twentieth.
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
set(others "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" library "${entry}")
  if(NOT library STREQUAL "libc.so.6" AND NOT library MATCHES "^ld-linux")
    list(APPEND others ${library})
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} names no shared library: not the dynamic program looked for")
endif()
if(others)
  message(FATAL_ERROR "the program loads more than the C library: ${others}")
endif()
execute_process(COMMAND ${NM} --defined-only --format=just-symbols ${PROGRAM}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
if(symbols MATCHES "__cpu_indicator_init")
  message(FATAL_ERROR "the program probes the processor at its start (__cpu_indicator_init)")
endif()
message(STATUS "the program loads the C library alone and probes no processor of its own")
