# The release settings: no value is built into the code; a vendor passes them at configure time.
set(QUORVEL_UPLOAD_URL "" CACHE STRING "Upload endpoint: empty, or an https:// URL whose path is /upload")
set(QUORVEL_SUPPORT_EMAIL "" CACHE STRING "Support e-mail address (mail fallback recipient)")
set(QUORVEL_INGEST_TOKEN "" CACHE STRING "Ingest token sent as X-Quorvel-Ingest-Token")
set(QUORVEL_CA_FILE "" CACHE FILEPATH "Optional PEM file of extra trust anchors for the upload")
option(QUORVEL_REDACT_BY_DEFAULT "Redact the user's home path and names in every bundle unless told otherwise" OFF)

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
