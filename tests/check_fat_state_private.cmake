# A FAT volume's state is the FAT layer's own.  No source outside
# platform/fat/ includes the layer's private headers (fat_volume_state.h,
# and fat_internal.h, which includes it), not even one this build does not
# compile, such as the other host's; and a file outside the layer that did
# would not build, and would say why, where the same file built as one of
# the layer's does.  Given SOURCE_DIR, WORK_DIR and CXX, the compiler.
set(private_include
  "#[ \t]*include[ \t]*[\"<][^\">]*(fat_volume_state|fat_internal)\\.h[\">]")
set(patterns "")
foreach(folder app config_update platform tests bench fuzz)
  list(APPEND patterns ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${patterns})
set(outside "")
foreach(source IN LISTS sources)
  if(source MATCHES "^platform/fat/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} found REGEX "${private_include}")
  if(found)
    list(APPEND outside ${source})
  endif()
endforeach()
if(outside)
  message(FATAL_ERROR "outside platform/fat/, these include the FAT layer's own headers, "
    "where platform/fat/fat_volume.h gives what they need: ${outside}")
endif()

file(MAKE_DIRECTORY ${WORK_DIR})
set(probe ${WORK_DIR}/volume_state_reader.cpp)
file(WRITE ${probe} "#include \"platform/fat/fat_volume_state.h\"\n"
  "unsigned long volume_geometry_bytes(const fat_volume* volume) {\n"
  "    return sizeof volume->geometry;\n}\n")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${SOURCE_DIR} ${probe}
  RESULT_VARIABLE outside_result ERROR_VARIABLE outside_said OUTPUT_VARIABLE outside_said)
if(outside_result EQUAL 0)
  message(FATAL_ERROR "a file outside the FAT layer reads a volume's state and builds")
endif()
if(NOT outside_said MATCHES "a FAT volume's state is the FAT layer's own")
  message(FATAL_ERROR "a file outside the FAT layer that reads a volume's state fails to build, "
    "but not for that: ${outside_said}")
endif()
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -DBOOTMEND_FAT_LAYER -I${SOURCE_DIR}
  ${probe} RESULT_VARIABLE inside_result ERROR_VARIABLE inside_said OUTPUT_VARIABLE inside_said)
if(NOT inside_result EQUAL 0)
  message(FATAL_ERROR "the same file built as one of the FAT layer's fails: ${inside_said}")
endif()
message(STATUS "a FAT volume's state is read by the FAT layer alone")
