# The programs that the tests need, each with the Debian package that
# brings it: a configure that lacks one says which package to install
# (scripts/test --install installs them all), and -DBUILD_TESTING=OFF
# builds the firmware without any of them. scripts/demo, which builds the
# programs only, configures with BRENVO_REQUIRE_TEST_TOOLS=OFF: a missing
# tool is then a note, and the tests that call it fail.
#   brenvo_test_program(VARIABLE PROGRAM PACKAGE [WHY])
option(BRENVO_REQUIRE_TEST_TOOLS "A configure without a test tool fails" ON)
function(brenvo_test_program variable program package)
  find_program(${variable} ${program} PATHS /usr/sbin /sbin)
  if(NOT ${variable})
    set(why "")
    if(ARGC GREATER 3)
      set(why " (${ARGV3})")
    endif()
    set(level FATAL_ERROR)
    if(NOT BRENVO_REQUIRE_TEST_TOOLS)
      set(level STATUS)
    endif()
    message(${level} "The tests need ${program}${why}, which is not installed: "
      "apt-get install ${package}, or scripts/test --install for every test tool; "
      "-DBUILD_TESTING=OFF builds without the tests")
  endif()
endfunction()
