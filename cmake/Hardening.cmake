# Debian's hardening flags for every build: stack protector, _FORTIFY_SOURCE,
# format-security, full RELRO and bind now (PIE is the compiler's default),
# as `dpkg-buildflags` gives them with hardening=+all for the architecture
# the build is for.
#
# Under dh (debian/rules) the same flags come from dh's environment, so
# debian/rules turns BRENVO_HARDENING off and they are not added twice.
option(BRENVO_HARDENING "Add dpkg-buildflags' hardening flags (off where the environment supplies them)" ON)

# Source file names, in __FILE__ and in debug information, are the paths
# inside the source tree ("src/video_service/video_service.cpp") whatever
# folder the build runs in: the log lines name no build machine's folder and
# two builds in different folders give the same files.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(NOT BRENVO_HARDENING)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(brenvo_hardening_env DEB_BUILD_MAINT_OPTIONS=hardening=+all)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  list(APPEND brenvo_hardening_env DEB_HOST_ARCH=armhf)
endif()

# brenvo_buildflags(VAR NAME): the hardening part of dpkg-buildflags' NAME
# (CPPFLAGS, CFLAGS, LDFLAGS) as a list. Optimisation and debug information
# stay the build type's; dpkg's own file-prefix map is replaced by the one
# above.
function(brenvo_buildflags var name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${brenvo_hardening_env} ${DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-O[0-9sgz]*|-g[0-9]*|-ffile-prefix-map=.*)$")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

brenvo_buildflags(brenvo_cppflags CPPFLAGS)
brenvo_buildflags(brenvo_cflags CFLAGS)
brenvo_buildflags(brenvo_ldflags LDFLAGS)

# glibc's _FORTIFY_SOURCE needs optimisation and warns (an error here) in an
# unoptimised Debug build, such as the sanitizer one, where it would check
# nothing anyway.
foreach(flag IN LISTS brenvo_cppflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${brenvo_cflags})
add_link_options(${brenvo_ldflags})
message(STATUS "Hardening (dpkg-buildflags): ${brenvo_cppflags} ${brenvo_cflags} ${brenvo_ldflags}")
