# The upload endpoint must be a URL that libcurl's own parser accepts (a port above 65535 or a
# space in the host passes a pattern but not the transfer). Checked once per value: a small
# program asks curl_url() at configure time.
function(quorvel_check_upload_url url)
  if(url STREQUAL "" OR QUORVEL_UPLOAD_URL_ACCEPTED STREQUAL url)
    return()
  endif()
  try_run(url_run_result url_compile_result
    ${CMAKE_BINARY_DIR}/upload-url-check ${PROJECT_SOURCE_DIR}/cmake/upload_url_check.cpp
    LINK_LIBRARIES CURL::libcurl
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE reason
    ARGS "${url}")
  if(NOT url_compile_result)
    message(FATAL_ERROR "Could not build the check of QUORVEL_UPLOAD_URL:\n${compile_output}")
  endif()
  if(NOT url_run_result EQUAL 0)
    message(FATAL_ERROR "QUORVEL_UPLOAD_URL is not a URL libcurl accepts: ${reason}, "
                        "got '${url}'")
  endif()
  set(QUORVEL_UPLOAD_URL_ACCEPTED "${url}" CACHE INTERNAL "The last upload URL libcurl accepted")
endfunction()
