# A short load run under each web server on every build that runs natively
# (the sanitizer build under lighttpd only: the servers differ in how they
# pass the request, which the end-to-end table covers; under load they
# differ only in speed). scripts/bench-load makes the full run for
# docs/performance.md.
if(NOT CMAKE_CROSSCOMPILING)
  set(kinds ${BRENVO_E2E_SERVERS})
  if(BRENVO_SANITIZE)
    set(kinds lighttpd)
  endif()
  foreach(kind IN LISTS kinds)
    # Under lighttpd, ab also runs the CGI and the floor program.
    set(floor "")
    if(kind STREQUAL "lighttpd")
      set(floor $<TARGET_FILE:startup_floor>)
    endif()
    add_test(NAME getschemaversions_load_${kind}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/load.sh ${kind}
        $<TARGET_FILE:getschemaversions>
        ${PROJECT_SOURCE_DIR}/tests/response/expected/schema_versions.xml 2000 32 ${floor})
    set_tests_properties(getschemaversions_load_${kind} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300
      LABELS load)
  endforeach()
endif()
