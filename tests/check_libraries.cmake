# The Linux program loads no shared library but the C library (and the
# loader, which is loaded for every program anyway): each other
# one (libstdc++, libm, libgcc_s) costs every run its loading and
# relocation, which took more than a quarter of a run on a floppy image.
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
message(STATUS "the program loads the C library alone")
