execute_process(COMMAND ${NM} --undefined-only --format=just-symbols ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(foreign "")
foreach(symbol IN LISTS symbols)
  if(symbol STREQUAL "" OR symbol MATCHES "^_Z[0-9]+plat_" OR symbol MATCHES "^plat_"
     OR symbol MATCHES "^(memcpy|memmove|memset|memcmp)$")
    continue()
  endif()
  # Symbols the core defines itself are resolved inside the library.
  list(APPEND foreign ${symbol})
endforeach()
execute_process(COMMAND ${NM} --defined-only --format=just-symbols ${LIBRARY}
  OUTPUT_VARIABLE defined)
string(REPLACE "\n" ";" defined "${defined}")
list(REMOVE_ITEM foreign ${defined})
if(foreign)
  message(FATAL_ERROR "the core needs symbols from outside: ${foreign}")
endif()
message(STATUS "the core needs nothing but the platform")
