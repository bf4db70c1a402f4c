# Runs one fuzz target for a bounded time on a fresh copy of its seeds.
#   cmake -DFUZZER=<program> -DSEEDS=<seed dir> -DWORK=<scratch dir>
#         -DSECONDS=<n> [-DDICT=<dictionary>] -P run_fuzzer.cmake
# The corpus grows in WORK/corpus; a crashing input is saved in
# WORK/artifacts, named in the failure message and, up to 4 KiB of it,
# written there in hexadecimal, so that the log of a run whose build tree
# is gone (CI's) still holds it. A failure is a finding: the test is never
# rerun (a rerun would empty WORK).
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
  set(listed "")
  foreach(artifact IN LISTS artifacts)
    file(READ ${artifact} bytes LIMIT 4096 HEX)
    string(APPEND listed "\n  ${artifact}\n    hex: ${bytes}")
  endforeach()
  if(NOT artifacts)
    set(listed "\n  none: the fuzzer ended without saving one")
  endif()
  message(FATAL_ERROR "${FUZZER} failed (${result}); inputs kept:${listed}\n"
    "Reproduce with: ${FUZZER} <input> (xxd -r -p turns the hex back into the input)")
endif()
