# Runs one fuzz target for a bounded time on a fresh copy of its seeds.
#   cmake -DFUZZER=<program> -DSEEDS=<seed dir> -DWORK=<scratch dir>
#         -DSECONDS=<n> [-DDICT=<dictionary>] -P run_fuzzer.cmake
# The corpus grows in WORK/corpus; a crashing input is saved in
# WORK/artifacts and named in the failure message.
foreach(variable FUZZER SEEDS WORK SECONDS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake: ${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)

set(options "")
if(DICT)
  list(APPEND options -dict=${DICT})
endif()

# -timeout: an input that takes this long is a hang, and a failure.
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1 ${options}
    -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE result)

if(NOT result EQUAL 0)
  file(GLOB artifacts ${WORK}/artifacts/*)
  list(JOIN artifacts "\n  " listed)
  message(FATAL_ERROR "${FUZZER} failed (${result}); inputs kept:\n  ${listed}\n"
    "Reproduce with: ${FUZZER} <input>")
endif()
