# The release settings: no value is built into the code; a vendor passes them at configure time.
set(QUORVEL_UPLOAD_URL "" CACHE STRING "Upload endpoint: empty, or an https:// URL whose path is /upload")
set(QUORVEL_SUPPORT_EMAIL "" CACHE STRING "Support e-mail address (mail fallback recipient)")
set(QUORVEL_INGEST_TOKEN "" CACHE STRING "Ingest token sent as X-Quorvel-Ingest-Token")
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
