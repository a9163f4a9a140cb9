# The application's identity, declared once in data/identity.json and read here before project()
# so that the project's version, the program's kIdentity (core/identity.h, generated) and the
# installers can never name different versions. Sets KORVANE_ID_PRODUCT_NAME, _VERSION,
# _IDENTIFIER, _PACKAGE_NAME and _DESCRIPTION.
set(korvane_identity_json "${CMAKE_CURRENT_LIST_DIR}/../data/identity.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${korvane_identity_json}")
file(READ "${korvane_identity_json}" korvane_identity)
foreach(field product_name version identifier package_name description)
  string(JSON value ERROR_VARIABLE error GET "${korvane_identity}" "${field}")
  if(error OR value STREQUAL "" OR value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "data/identity.json: no plain text ${field} (${error})")
  endif()
  string(TOUPPER "${field}" upper)
  set(KORVANE_ID_${upper} "${value}")
endforeach()
if(NOT KORVANE_ID_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "data/identity.json: the version '${KORVANE_ID_VERSION}' is not major.minor.patch")
endif()
