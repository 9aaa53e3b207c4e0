# Read by CPack once for each generator: each package holds its own
# components, so the plain install's files never end up in an archive.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_BOOTMEND_RELEASE_EPOCH})
endif()
# A ZIP archive keeps its stamps in local time: in UTC, the same archive
# comes out in every time zone.
set(ENV{TZ} UTC0)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL debian)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL ${CPACK_BOOTMEND_ZIP_COMPONENT})
endif()
