# Every request program through a real web server with the simulated video
# service behind it.

# The simulated service runs natively: in a cross build the native build's
# simulator (BRENVO_HOST_SIM) when it is there, else the cross-built one
# through the emulator.
set(BRENVO_HOST_SIM "" CACHE FILEPATH "A native video-service-sim for the cross build's tests")
set(sim_environment "")
if(CMAKE_CROSSCOMPILING AND NOT BRENVO_VALGRIND)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(sim_environment "BRENVO_HOST_SIM=${BRENVO_HOST_SIM}" "BRENVO_SIM_EMULATOR=${emulator}")
endif()

# Every server in the native build; the cross build under the servers that
# can start a CGI through qemu-arm, busybox httpd being what small devices
# run; the sanitizer and memcheck builds, whose runs are slow, under one.
# (BRENVO_E2E_SERVERS holds the servers of the build's emulator.)
if(BRENVO_SANITIZE OR BRENVO_VALGRIND)
  set(servers lighttpd)
else()
  set(servers ${BRENVO_E2E_SERVERS})
endif()
foreach(server IN LISTS servers)
  add_test(NAME programs_${server}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/programs_e2e.sh ${server}
      $<TARGET_FILE_DIR:getstatus> ${CMAKE_CURRENT_SOURCE_DIR}/expected
      ${PROJECT_SOURCE_DIR}/tests/response/expected ${PROJECT_SOURCE_DIR}/schema/brenvo1.xsd
      $<TARGET_FILE:video-service-sim> ${CMAKE_CROSSCOMPILING_EMULATOR})
  # Exact documents, Set calls and log lines: never rerun.
  set_tests_properties(programs_${server} PROPERTIES TIMEOUT 900 ENVIRONMENT "${sim_environment}"
    LABELS no-rerun)
endforeach()

# The request deadline with the video service stopped or slow, under the
# same servers; not under memcheck, whose start-up alone takes seconds.
if(NOT BRENVO_VALGRIND)
  foreach(server IN LISTS servers)
    add_test(NAME stall_${server}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/stall_e2e.sh ${server}
        $<TARGET_FILE_DIR:getstatus> $<TARGET_FILE:video-service-sim> ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(stall_${server} PROPERTIES TIMEOUT 300 ENVIRONMENT "${sim_environment}")
    # Under an emulator a program's start, before its deadline is armed,
    # takes long enough that other tests beside it on two cores push the
    # answers past the margin of one second the test allows for it: the
    # emulated stall tests run alone.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set_tests_properties(stall_${server} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endif()

# Sets of every channel at once, under the same servers: each round leaves
# every channel with one set's values. Not under memcheck, where one set
# takes seconds: the lock is no memory question.
if(NOT BRENVO_VALGRIND)
  if(CMAKE_CROSSCOMPILING)
    set(at_once 4 3)
  else()
    set(at_once 8 12)
  endif()
  foreach(server IN LISTS servers)
    add_test(NAME sets_at_once_${server}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sets_at_once.sh ${server}
        $<TARGET_FILE_DIR:setbrenvo> $<TARGET_FILE:video-service-sim> ${at_once}
        ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(sets_at_once_${server} PROPERTIES TIMEOUT 300 LABELS no-rerun
      ENVIRONMENT "${sim_environment}")
  endforeach()
endif()

# Status and settings under load, natively (scripts/bench-service measures
# the cost of one request).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME programs_load
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/programs_load.sh $<TARGET_FILE_DIR:getstatus>
      $<TARGET_FILE:video-service-sim> ${CMAKE_CURRENT_SOURCE_DIR}/expected/status_all.xml 2000 16)
  set_tests_properties(programs_load PROPERTIES RUN_SERIAL TRUE TIMEOUT 600 LABELS load)
endif()

# Overload through lighttpd: 2,000 status requests at 256 and at 512 at
# once, then 64 sets at once; every answer right or error 10 with its log
# line (scripts/bench-overload finds where error 10 starts).
if(NOT CMAKE_CROSSCOMPILING AND NOT BRENVO_SANITIZE AND NOT BRENVO_VALGRIND)
  add_test(NAME programs_overload
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/overload.sh $<TARGET_FILE_DIR:getstatus>
      $<TARGET_FILE:video-service-sim> ${CMAKE_CURRENT_SOURCE_DIR}/expected/status_1.xml 2000
      256 512 -- 64)
  set_tests_properties(programs_overload PROPERTIES RUN_SERIAL TRUE TIMEOUT 300 LABELS load)
endif()
