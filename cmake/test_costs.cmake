# bootmend_test_costs(NAME SECONDS [NAME SECONDS...]): the longest tests of
# this folder, each with about the seconds it takes on an idle machine (its
# COST), so that ctest starts them first.  Without the times of a run of
# its own (a fresh build) ctest starts the tests in the order they are
# declared, and a long one declared late would end the run alone.  A test
# declared by add_test takes its cost here.  One that GoogleTest's
# discovery declares, when ctest runs, takes it from a file ctest reads
# after the discovered tests, by its name without the value a test of
# values prints ("  # GetParam() = ..."); a name no longer discovered is
# passed over.  Call it after the folder's gtest_discover_tests.
function(bootmend_test_costs)
  set(discovered "")
  while(ARGN)
    list(POP_FRONT ARGN name seconds)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    else()
      string(APPEND discovered " [==[${name}]==] ${seconds}")
    endif()
  endwhile()
  if(NOT discovered)
    return()
  endif()
  # Each target's discovered tests are listed in <target>_TESTS.
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  list(TRANSFORM targets APPEND _TESTS)
  list(JOIN targets " " lists)
  set(costs ${CMAKE_CURRENT_BINARY_DIR}/test_costs.cmake)
  file(WRITE ${costs} "set(costs${discovered})
foreach(test IN LISTS ${lists})
  string(REGEX REPLACE \"  # .*\" \"\" name \"\${test}\")
  list(FIND costs \"\${name}\" at)
  if(NOT at EQUAL -1)
    math(EXPR at \"\${at} + 1\")
    list(GET costs \${at} cost)
    set_tests_properties(\"\${test}\" PROPERTIES COST \${cost})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${costs})
endfunction()
