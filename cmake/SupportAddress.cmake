# Whether a support address is a stand-in rather than one a user could write to: empty, not an
# address at all, or in a domain reserved for documentation and tests (.test, .invalid, .example,
# .localhost, example.com and its kin). Sets result_var to TRUE or FALSE.
function(quorvel_placeholder_address address result_var)
  string(FIND "${address}" "@" at REVERSE)
  if(at EQUAL -1)
    set(${result_var} TRUE PARENT_SCOPE)
    return()
  endif()
  math(EXPR domain_start "${at} + 1")
  string(SUBSTRING "${address}" ${domain_start} -1 domain)
  string(TOLOWER "${domain}" domain)
  # A fully qualified name may end with a dot; it names the same domain.
  string(REGEX REPLACE "\\.$" "" domain "${domain}")
  if(domain STREQUAL ""
     OR domain MATCHES "(^|\\.)(test|invalid|example|localhost)$"
     OR domain MATCHES "(^|\\.)example\\.[a-z0-9-]+$")
    set(${result_var} TRUE PARENT_SCOPE)
  else()
    set(${result_var} FALSE PARENT_SCOPE)
  endif()
endfunction()
