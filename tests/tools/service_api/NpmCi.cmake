# Installs the service API test's npm packages at the lock file's versions
# (npm ci in the current folder), and when npm cannot, says what it needs:
# the npm registry, which the build reaches over the network.
#
#   cmake -DNPM=PATH -P NpmCi.cmake
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  execute_process(
    COMMAND ${NPM} config get registry
    OUTPUT_VARIABLE registry
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(registry STREQUAL "")
    set(registry "the npm registry")
  endif()
  # NOTICE keeps the lines as written, for a reader and a pattern alike.
  message(NOTICE
    "${output}"
    "The service API test needs the nats npm package of package-lock.json, "
    "which the build installs from ${registry}. Let the build reach the "
    "registry (npm's proxy settings apply), or build without the tests (the "
    "tools preset).")
  message(FATAL_ERROR "npm ci failed: ${result}")
endif()
