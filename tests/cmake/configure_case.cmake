# Configures the real tree into a fresh build folder with one case's settings and checks the
# outcome: whether configure succeeded, what it printed, and for a token file what the build
# took from it. Run with cmake -P; the variables come from tests/cmake/CMakeLists.txt.
#   SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER
#   SETTINGS   the case's -D arguments, separated by "|"
#   EXPECT     "succeeds" or "fails"
#   OUTPUT     a regular expression the output must match (optional)
#   NOT_OUTPUT a regular expression the output must not match (optional)
#   TOKEN      when set, written with blanks around it to a file given as QUORVEL_INGEST_TOKEN_FILE

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPLACE "|" ";" settings "${SETTINGS}")
if(DEFINED TOKEN)
  file(WRITE "${WORK_DIR}/ingest-token" "  ${TOKEN}\n\n")
  list(APPEND settings "-DQUORVEL_INGEST_TOKEN_FILE=${WORK_DIR}/ingest-token")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DBUILD_TESTING=OFF ${settings}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 240)

set(failures "")
if(EXPECT STREQUAL "succeeds" AND NOT status EQUAL 0)
  string(APPEND failures "configure failed (${status}) where it should succeed\n")
elseif(EXPECT STREQUAL "fails" AND status EQUAL 0)
  string(APPEND failures "configure succeeded where it should fail\n")
endif()
if(DEFINED OUTPUT AND NOT output MATCHES "${OUTPUT}")
  string(APPEND failures "the output does not match '${OUTPUT}'\n")
endif()
if(DEFINED NOT_OUTPUT AND output MATCHES "${NOT_OUTPUT}")
  string(APPEND failures "the output matches '${NOT_OUTPUT}'\n")
endif()
if(DEFINED TOKEN AND status EQUAL 0)
  file(READ "${WORK_DIR}/build/upload/build_settings.cpp" generated)
  string(FIND "${generated}" "return std::string(\"${TOKEN}\")" at)
  if(at EQUAL -1)
    string(APPEND failures "the build does not carry the token as the file holds it, trimmed\n")
  endif()
  file(READ "${WORK_DIR}/build/CMakeCache.txt" cache)
  string(FIND "${cache}" "${TOKEN}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "the token is stored in CMakeCache.txt\n")
  endif()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}--- configure output ---\n${output}")
endif()
