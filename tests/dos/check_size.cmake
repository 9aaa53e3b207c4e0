# Fails when the DOS program outgrows LIMIT bytes: a boot floppy is small.
if(NOT EXISTS ${COM})
  message(FATAL_ERROR "${COM} was not built")
endif()
file(SIZE ${COM} size)
message(STATUS "BOOTMEND.COM: ${size} bytes (limit ${LIMIT})")
if(size GREATER LIMIT)
  message(FATAL_ERROR "BOOTMEND.COM has ${size} bytes, more than ${LIMIT}")
endif()
