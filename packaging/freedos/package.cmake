# Run by CPack after each of its generators (CPACK_POST_BUILD_SCRIPTS):
# after the ZIP archives, it makes the FreeDOS package bootmend.zip beside
# them, the package FDNPKG and FDIMPLES install and remove:
#   APPINFO/BOOTMEND.LSM     the package's description, in DOS text form
#   BIN/BOOTMEND.COM         the program
#   DOC/BOOTMEND/BOOTMEND.TXT  the manual page in DOS text form
# It is made by Info-ZIP as FreeDOS makes its own packages (zip -9 -r -k),
# with no extra fields (-X): FDNPKG reads an archive by its local headers,
# so each must give its entry's sizes, which an archive that CPack writes
# leaves to a descriptor after the data.  Every file carries the time of
# the release, in UTC, so the package is the same to the byte wherever and
# whenever it is made.
if(NOT CPACK_GENERATOR STREQUAL "ZIP" OR NOT CPACK_BOOTMEND_FREEDOS_FILES)
  return()
endif()
list(GET CPACK_BOOTMEND_FREEDOS_FILES 0 description)
list(GET CPACK_BOOTMEND_FREEDOS_FILES 1 program)
list(GET CPACK_BOOTMEND_FREEDOS_FILES 2 manual_text)
set(stage ${CPACK_TOPLEVEL_DIRECTORY}/freedos_package)
set(package ${CPACK_PACKAGE_DIRECTORY}/bootmend.zip)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${package} ${package}.sha256)
file(MAKE_DIRECTORY ${stage}/APPINFO ${stage}/BIN ${stage}/DOC/BOOTMEND)
configure_file(${description} ${stage}/APPINFO/BOOTMEND.LSM COPYONLY)
configure_file(${program} ${stage}/BIN/BOOTMEND.COM COPYONLY)
configure_file(${manual_text} ${stage}/DOC/BOOTMEND/BOOTMEND.TXT COPYONLY)
foreach(entry APPINFO APPINFO/BOOTMEND.LSM BIN BIN/BOOTMEND.COM DOC DOC/BOOTMEND
        DOC/BOOTMEND/BOOTMEND.TXT)
  execute_process(COMMAND touch -d @${CPACK_BOOTMEND_RELEASE_EPOCH} ${stage}/${entry}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not set the time of ${entry} in the FreeDOS package")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
          ${CPACK_BOOTMEND_ZIP} -q -X -k -9 -r ${package} APPINFO BIN DOC
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip could not make the FreeDOS package (${status})")
endif()
file(SHA256 ${package} sum)
file(WRITE ${package}.sha256 "${sum}  bootmend.zip\n")
message(STATUS "- package: ${package} generated.")
