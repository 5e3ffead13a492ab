# The rule that tells a stand-in support address from a real one, over a table of addresses.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/SupportAddress.cmake)

set(placeholders
  ""
  "support"
  "support@"
  "support@quorvel.test"
  "Support@Help.Quorvel.TEST"
  "help@quorvel.test."
  "nobody@mail.invalid"
  "vendor@example.org"
  "support@example.com"
  "support@help.example.net"
  "x@shop.example"
  "root@localhost")
set(real
  "support@quorvel.com"
  "help@support.quorvel.de"
  "team@example-audio.com"
  "team@myexample.org"
  "ops@testing.io"
  "a@b@quorvel.com")

set(failures "")
foreach(address IN LISTS placeholders)
  quorvel_placeholder_address("${address}" placeholder)
  if(NOT placeholder)
    string(APPEND failures "'${address}' should count as a placeholder\n")
  endif()
endforeach()
foreach(address IN LISTS real)
  quorvel_placeholder_address("${address}" placeholder)
  if(placeholder)
    string(APPEND failures "'${address}' should count as a real address\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
