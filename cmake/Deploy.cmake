# What an installation adds beside the programs and libraries: the web-server
# snippets and their notes, a pkg-config file and a CMake package configuration for the
# interface's other programs, and the simulated video service's name.
include(CMakePackageConfigHelpers)

# The snippets and brenvo.pc name the folders of the installation, so they
# take the prefix given at install time (cmake --install BUILD --prefix /usr),
# which may differ from the one of the configure step: configured here with
# that prefix left as @BRENVO_INSTALL_PREFIX@ (and the configuration and state
# folders derived from it), filled in by cmake/DeployInstall.cmake when they
# are installed.
set(BRENVO_INSTALL_PREFIX @BRENVO_INSTALL_PREFIX@)
set(BRENVO_SYSCONFDIR @BRENVO_SYSCONFDIR@)
set(BRENVO_LOCALSTATEDIR @BRENVO_LOCALSTATEDIR@)
set(BRENVO_CGI_DIR @BRENVO_INSTALL_PREFIX@/lib/cgi-bin/brenvo)
# The settings page (www/), which the snippets serve at /brenvo/.
set(BRENVO_WWW_DIR @BRENVO_INSTALL_PREFIX@/${CMAKE_INSTALL_DATADIR}/brenvo/www)
# web-servers.md, which the snippets' comments name.
set(BRENVO_DOC_DIR @BRENVO_INSTALL_PREFIX@/${CMAKE_INSTALL_DATAROOTDIR}/doc/brenvo-cgi)

# Web-server configuration, to be enabled by the administrator.
configure_file(${PROJECT_SOURCE_DIR}/deploy/lighttpd.conf.in deploy/90-brenvo-cgi.conf.in @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/deploy/apache2.conf.in deploy/brenvo-cgi.conf.in @ONLY)
install(CODE "set(BRENVO_DEPLOY_DIR [[${PROJECT_BINARY_DIR}/deploy]])
set(BRENVO_DEPLOY_SOURCE_DIR [[${PROJECT_SOURCE_DIR}/deploy]])
set(BRENVO_CONFIGURED_SYSCONFDIR [[${CMAKE_INSTALL_SYSCONFDIR}]])
set(BRENVO_CONFIGURED_LOCALSTATEDIR [[${CMAKE_INSTALL_LOCALSTATEDIR}]])
set(BRENVO_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
include([[${PROJECT_SOURCE_DIR}/cmake/DeployInstall.cmake]])")
# The page as it is installed: each file of www/ and beside it FILE.gz
# (gzip -9, without name or time, so that a build is reproducible), which
# the lighttpd snippet sends to a browser that takes gzip.
file(GLOB brenvo_www_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/www/*)
set(brenvo_www_served "")
foreach(source IN LISTS brenvo_www_files)
  get_filename_component(name ${source} NAME)
  set(served ${PROJECT_BINARY_DIR}/www/${name})
  add_custom_command(OUTPUT ${served} ${served}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${served}
    COMMAND gzip -9 -n -f -k ${served}
    DEPENDS ${source} VERBATIM)
  list(APPEND brenvo_www_served ${served} ${served}.gz)
endforeach()
add_custom_target(www ALL DEPENDS ${brenvo_www_served})
install(FILES ${brenvo_www_served} DESTINATION ${CMAKE_INSTALL_DATADIR}/brenvo/www)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/web-servers.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brenvo-cgi)

# The module libraries in the order a linker needs them: each before the
# modules it calls (as its target_link_libraries declare), so that a
# program linking any of them through brenvo.pc resolves every call in one
# pass. Configuring fails when a module is missing here or stands after a
# module that calls it.
set(brenvo_link_order brenvo_request brenvo_settings brenvo_params brenvo_response
  brenvo_video_service)
get_property(brenvo_modules GLOBAL PROPERTY BRENVO_MODULES)
list(LENGTH brenvo_modules module_count)
list(LENGTH brenvo_link_order order_count)
if(NOT module_count EQUAL order_count)
  message(FATAL_ERROR "brenvo_link_order names other modules than ${brenvo_modules}")
endif()
foreach(module IN LISTS brenvo_modules)
  list(FIND brenvo_link_order ${module} at)
  if(at LESS 0)
    message(FATAL_ERROR "${module} is not in brenvo_link_order (cmake/Deploy.cmake)")
  endif()
  get_target_property(calls ${module} LINK_LIBRARIES)
  foreach(called IN LISTS calls)
    list(FIND brenvo_link_order "${called}" called_at)
    if(called_at GREATER -1 AND called_at LESS at)
      message(FATAL_ERROR "brenvo_link_order: ${module} calls ${called}, which stands before it")
    endif()
  endforeach()
endforeach()
list(TRANSFORM brenvo_link_order PREPEND -l OUTPUT_VARIABLE brenvo_pc_modules)
list(JOIN brenvo_pc_modules " " BRENVO_PC_MODULES)

# pkg-config: the module libraries, libcgiparser, GLib and GIO.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(BRENVO_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(BRENVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(BRENVO_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(BRENVO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/brenvo.pc.in deploy/brenvo.pc.in @ONLY)

# find_package(brenvo): the modules exported by brenvo_module(), and the
# request library they link (installed by its own folder already; named here
# again for the export set, to the same place).
if(NOT BRENVO_SYSTEM_CGIPARSER)
  install(TARGETS cgiparser EXPORT brenvoTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} EXCLUDE_FROM_ALL)
endif()
set(brenvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brenvo)
install(EXPORT brenvoTargets NAMESPACE brenvo:: DESTINATION ${brenvo_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/brenvoConfig.cmake.in
  brenvoConfig.cmake INSTALL_DESTINATION ${brenvo_cmake_dir})
write_basic_package_version_file(brenvoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/brenvoConfig.cmake ${PROJECT_BINARY_DIR}/brenvoConfigVersion.cmake
  DESTINATION ${brenvo_cmake_dir})
