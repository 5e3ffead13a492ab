# The release settings: no value is built into the code; a vendor passes them at configure time.
set(QUORVEL_UPLOAD_URL "" CACHE STRING "Upload endpoint: empty, or an https:// URL whose path is /upload")
set(QUORVEL_SUPPORT_EMAIL "" CACHE STRING "Support e-mail address (mail fallback recipient)")
set(QUORVEL_INGEST_TOKEN "" CACHE STRING "Ingest token sent as X-Quorvel-Ingest-Token")
# A release reads the token from a file: a value on the command line is visible to every local
# user while cmake runs.
set(QUORVEL_INGEST_TOKEN_FILE "" CACHE FILEPATH "File holding the ingest token (blanks around it ignored)")
set(QUORVEL_CA_FILE "" CACHE FILEPATH "Optional PEM file of extra trust anchors for the upload")
# Many mail services refuse attachments over 20 to 25 MB: above this size the command line warns
# that the e-mail fallback's archive may not get through.
set(QUORVEL_MAIL_ATTACHMENT_WARN_BYTES 20971520 CACHE STRING
    "Archive size in bytes above which the command line warns that e-mail may refuse it")
# It becomes a 64-bit integer literal: digits only, no leading zero (an octal literal), and short
# enough to fit.
string(LENGTH "${QUORVEL_MAIL_ATTACHMENT_WARN_BYTES}" quorvel_warn_digits)
if(NOT QUORVEL_MAIL_ATTACHMENT_WARN_BYTES MATCHES "^(0|[1-9][0-9]*)$" OR quorvel_warn_digits GREATER 15)
  message(FATAL_ERROR
    "QUORVEL_MAIL_ATTACHMENT_WARN_BYTES must be a whole number of bytes of at most 15 digits, "
    "got '${QUORVEL_MAIL_ATTACHMENT_WARN_BYTES}'")
endif()
# The test presets set this: their settings are stand-ins (support@quorvel.test, loopback
# endpoints) that a release must never ship.
option(QUORVEL_TEST_BUILD "A build for the tests and the demo, whose settings may be placeholders" OFF)
option(QUORVEL_REDACT_BY_DEFAULT "Redact the user's home path and names in every bundle unless told otherwise" OFF)

if(NOT QUORVEL_INGEST_TOKEN_FILE STREQUAL "")
  if(NOT QUORVEL_INGEST_TOKEN STREQUAL "")
    message(FATAL_ERROR "Set QUORVEL_INGEST_TOKEN_FILE or QUORVEL_INGEST_TOKEN, not both")
  endif()
  if(NOT EXISTS "${QUORVEL_INGEST_TOKEN_FILE}" OR IS_DIRECTORY "${QUORVEL_INGEST_TOKEN_FILE}")
    message(FATAL_ERROR
      "QUORVEL_INGEST_TOKEN_FILE is not a readable file: '${QUORVEL_INGEST_TOKEN_FILE}'")
  endif()
  file(READ "${QUORVEL_INGEST_TOKEN_FILE}" quorvel_token)
  string(STRIP "${quorvel_token}" quorvel_token)
  if(quorvel_token STREQUAL "")
    message(FATAL_ERROR "QUORVEL_INGEST_TOKEN_FILE holds no token: '${QUORVEL_INGEST_TOKEN_FILE}'")
  endif()
  # A plain variable, not a cache entry: the token stays out of CMakeCache.txt.
  set(QUORVEL_INGEST_TOKEN "${quorvel_token}")
  # A rotated token reconfigures the build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORVEL_INGEST_TOKEN_FILE}")
endif()

# A line break in a value would end the header it is sent in and start another; no value needs
# a control character.
foreach(code RANGE 1 31)
  string(ASCII ${code} control)
  list(APPEND quorvel_controls "${control}")
endforeach()
string(ASCII 127 control)
list(APPEND quorvel_controls "${control}")
foreach(setting QUORVEL_UPLOAD_URL QUORVEL_SUPPORT_EMAIL QUORVEL_INGEST_TOKEN QUORVEL_CA_FILE)
  foreach(control IN LISTS quorvel_controls)
    string(FIND "${${setting}}" "${control}" position)
    if(NOT position EQUAL -1)
      message(FATAL_ERROR "${setting} must not contain control characters")
    endif()
  endforeach()
endforeach()

if(NOT QUORVEL_UPLOAD_URL STREQUAL "")
  if(NOT QUORVEL_UPLOAD_URL MATCHES "^https://[^/?#]+/upload$")
    message(FATAL_ERROR
      "QUORVEL_UPLOAD_URL must be empty or an https:// URL whose path is /upload, "
      "got '${QUORVEL_UPLOAD_URL}'")
  endif()
endif()

# A release that uploads must name the vendor's own support address: it is where a user is sent
# when the upload fails. A token is expected too, or a server that requires one answers every
# upload with 401; a server without one is allowed, so that is only a warning.
include(${CMAKE_CURRENT_LIST_DIR}/SupportAddress.cmake)
if(NOT QUORVEL_UPLOAD_URL STREQUAL "" AND NOT QUORVEL_TEST_BUILD)
  quorvel_placeholder_address("${QUORVEL_SUPPORT_EMAIL}" quorvel_placeholder)
  if(quorvel_placeholder)
    message(FATAL_ERROR
      "QUORVEL_SUPPORT_EMAIL is '${QUORVEL_SUPPORT_EMAIL}', a placeholder: a release with an "
      "upload endpoint needs the vendor's real support address, where users are sent when the "
      "upload fails. Set -DQUORVEL_SUPPORT_EMAIL=..., or configure with a test preset.")
  endif()
  if(QUORVEL_INGEST_TOKEN STREQUAL "" OR QUORVEL_INGEST_TOKEN MATCHES "^\\$\\(")
    message(WARNING
      "No ingest token is set: uploads send no X-Quorvel-Ingest-Token, and a server that "
      "requires one refuses them (HTTP 401). Set QUORVEL_INGEST_TOKEN_FILE to the token's file.")
  endif()
endif()
