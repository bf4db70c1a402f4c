# Run by cmake --install (cmake/Deploy.cmake): the web-server snippets and
# brenvo.pc with the folders of this installation. CMAKE_INSTALL_PREFIX is
# the prefix given to cmake --install (--prefix), else the configured one.
# The configuration and state folders follow GNUInstallDirs: /etc and /var
# for the prefixes /usr and /, /etc/opt/... and /var/opt/... for /opt/...,
# else below the prefix.
set(BRENVO_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(BRENVO_INSTALL_PREFIX STREQUAL "/")
  set(BRENVO_INSTALL_PREFIX "")
endif()
string(REGEX REPLACE "/$" "" BRENVO_INSTALL_PREFIX "${BRENVO_INSTALL_PREFIX}")

function(brenvo_system_dir variable configured default)
  if(IS_ABSOLUTE "${configured}")
    set(dir "${configured}")
  elseif(NOT configured STREQUAL default)
    set(dir "${BRENVO_INSTALL_PREFIX}/${configured}")
  elseif(BRENVO_INSTALL_PREFIX STREQUAL "/usr" OR BRENVO_INSTALL_PREFIX STREQUAL "")
    set(dir "/${default}")
  elseif(BRENVO_INSTALL_PREFIX MATCHES "^/opt/")
    set(dir "/${default}${BRENVO_INSTALL_PREFIX}")
  else()
    set(dir "${BRENVO_INSTALL_PREFIX}/${default}")
  endif()
  set(${variable} "${dir}" PARENT_SCOPE)
endfunction()
brenvo_system_dir(BRENVO_SYSCONFDIR "${BRENVO_CONFIGURED_SYSCONFDIR}" etc)
brenvo_system_dir(BRENVO_LOCALSTATEDIR "${BRENVO_CONFIGURED_LOCALSTATEDIR}" var)

# NAME.in of the build's deploy folder, filled in, installed into FOLDER. A
# macro: file(INSTALL) adds the file to install_manifest.txt in this scope.
macro(brenvo_install_configured name folder)
  file(READ "${BRENVO_DEPLOY_DIR}/${name}.in" brenvo_text)
  string(CONFIGURE "${brenvo_text}" brenvo_text @ONLY)
  file(WRITE "${BRENVO_DEPLOY_DIR}/installed/${name}" "${brenvo_text}")
  # file(INSTALL) puts DESTDIR before the folder itself.
  file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${BRENVO_DEPLOY_DIR}/installed/${name}")
endmacro()

brenvo_install_configured(90-brenvo-cgi.conf "${BRENVO_SYSCONFDIR}/lighttpd/conf-available")
brenvo_install_configured(brenvo-cgi.conf "${BRENVO_SYSCONFDIR}/apache2/conf-available")
# Strict-Transport-Security, for a device with a certificate of its own
# (deploy/web-servers.md): installed beside the snippets, enabled by the
# administrator.
file(INSTALL DESTINATION "${BRENVO_SYSCONFDIR}/lighttpd/conf-available" TYPE FILE
  FILES "${BRENVO_DEPLOY_SOURCE_DIR}/lighttpd-hsts.conf" RENAME 91-brenvo-cgi-hsts.conf)
file(INSTALL DESTINATION "${BRENVO_SYSCONFDIR}/apache2/conf-available" TYPE FILE
  FILES "${BRENVO_DEPLOY_SOURCE_DIR}/apache2-hsts.conf" RENAME brenvo-cgi-hsts.conf)
if(IS_ABSOLUTE "${BRENVO_LIBDIR}")
  brenvo_install_configured(brenvo.pc "${BRENVO_LIBDIR}/pkgconfig")
else()
  brenvo_install_configured(brenvo.pc "${BRENVO_INSTALL_PREFIX}/${BRENVO_LIBDIR}/pkgconfig")
endif()

# The snippets' digest password files, which the Debian package makes in
# its postinst: empty and 0640 (readable by the owner and the group: the web
# server's group, www-data, which the image gives it), so that a set is
# refused until the administrator adds a user. One that exists is kept as
# it is, and install_manifest.txt leaves them out: a removal by that list
# must not take the administrator's users.
foreach(server lighttpd apache2)
  set(file "$ENV{DESTDIR}${BRENVO_SYSCONFDIR}/${server}/brenvo.htdigest")
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Installing: ${file} (empty)")
    file(WRITE "${file}" "")
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  endif()
endforeach()
