# The Debian packages, made by `cpack -G DEB` in a build directory:
#   quorbel          quorbeld, quorbelctl, the unit, the default settings; no Qt
#   quorbel-desktop  the desktop program, its menu entry and icons
# Every rule here is EXCLUDE_FROM_ALL: the packages lay files out as Debian 12
# expects them (the unit in /lib/systemd/system, the settings in /etc), which
# a plain `cmake --install` under its own prefix must not do.

set(QUORBEL_PACKAGE_MAINTAINER "Quorbel maintainers <maintainers@quorbel.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_binary ${PROJECT_BINARY_DIR}/packaging)
# Debian's revision of the packaging: a new one for a change of the packaging alone.
set(QUORBEL_PACKAGE_REVISION 1)
set(QUORBEL_PACKAGE_VERSION ${PROJECT_VERSION}-${QUORBEL_PACKAGE_REVISION})
# Sizes the program's icon is drawn at; hicolor wants 48x48 at least.
set(QUORBEL_ICON_SIZES 16 24 32 48)

# Man pages and changelogs go in compressed with gzip -9n: no name or time
# in the header, so the same source gives the same package.
function(quorbel_gzip_file source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(directory ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${directory}/${name}
    COMMAND gzip -9nf ${directory}/${name}
    DEPENDS ${source}
    VERBATIM)
endfunction()

configure_file(${packaging_source}/debian/changelog.in ${packaging_binary}/changelog.Debian @ONLY)
# The package puts quorbeld in /usr/sbin, whatever this build's install prefix.
set(QUORBEL_UNIT_SBINDIR /usr/sbin)
configure_file(${packaging_source}/systemd/quorbel.service.in ${packaging_binary}/systemd/quorbel.service @ONLY)
set(package_files)
foreach(page quorbeld.8 quorbelctl.1 quorbel.1)
  # The pages name the version they describe.
  configure_file(${packaging_source}/man/${page} ${packaging_binary}/man-source/${page} @ONLY)
  quorbel_gzip_file(${packaging_binary}/man-source/${page} ${packaging_binary}/man/${page}.gz)
  list(APPEND package_files ${packaging_binary}/man/${page}.gz)
endforeach()
quorbel_gzip_file(${packaging_binary}/changelog.Debian ${packaging_binary}/doc/changelog.Debian.gz)
list(APPEND package_files ${packaging_binary}/doc/changelog.Debian.gz)

# --- quorbel: the service and its tool ---------------------------------------
install(TARGETS quorbeld DESTINATION usr/sbin COMPONENT service EXCLUDE_FROM_ALL)
install(TARGETS quorbelctl DESTINATION usr/bin COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${packaging_binary}/systemd/quorbel.service DESTINATION lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${packaging_source}/config/config.ini DESTINATION etc/quorbel COMPONENT service EXCLUDE_FROM_ALL)
# The host list's directory, empty until the operator adds a host.
install(DIRECTORY DESTINATION var/lib/quorbel COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${packaging_binary}/man/quorbeld.8.gz DESTINATION usr/share/man/man8 COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${packaging_binary}/man/quorbelctl.1.gz DESTINATION usr/share/man/man1 COMPONENT service
        EXCLUDE_FROM_ALL)
install(FILES ${packaging_source}/debian/copyright ${packaging_binary}/doc/changelog.Debian.gz
        DESTINATION usr/share/doc/quorbel COMPONENT service EXCLUDE_FROM_ALL)
# Alert rules for a Prometheus that scrapes the metrics file.
install(FILES ${packaging_source}/prometheus/quorbel.rules.yml DESTINATION usr/share/doc/quorbel/examples
        COMPONENT service EXCLUDE_FROM_ALL)
# The bash completions of quorbelctl and quorbeld, where bash-completion loads them on demand.
set(QUORBEL_COMPLETIONS_DIRECTORY /usr/share/bash-completion/completions)
pkg_get_variable(bash_completions_directory bash-completion completionsdir)
if(bash_completions_directory)
  set(QUORBEL_COMPLETIONS_DIRECTORY ${bash_completions_directory})
endif()
string(REGEX REPLACE "^/" "" completions_destination "${QUORBEL_COMPLETIONS_DIRECTORY}")
install(FILES ${packaging_source}/bash-completion/quorbelctl ${packaging_source}/bash-completion/quorbeld
        DESTINATION ${completions_destination} COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${packaging_source}/debian/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME quorbel
        COMPONENT service EXCLUDE_FROM_ALL)

# --- quorbel-desktop: the desktop program --------------------------------------
if(QUORBEL_BUILD_GUI)
  # Draws the program's own icon into PNG files at build time.
  add_executable(quorbel_render_icon ${packaging_source}/icon/render_icon.cpp)
  target_link_libraries(quorbel_render_icon PRIVATE ui)
  set(icon_files)
  foreach(size IN LISTS QUORBEL_ICON_SIZES)
    list(APPEND icon_files ${packaging_binary}/icons/${size}x${size}/apps/quorbel.png)
  endforeach()
  add_custom_command(
    OUTPUT ${icon_files}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:quorbel_render_icon>
            ${packaging_binary}/icons ${QUORBEL_ICON_SIZES}
    DEPENDS quorbel_render_icon
    VERBATIM)
  list(APPEND package_files ${icon_files})

  install(TARGETS quorbel DESTINATION usr/bin COMPONENT desktop EXCLUDE_FROM_ALL)
  install(FILES ${packaging_source}/desktop/quorbel.desktop DESTINATION usr/share/applications COMPONENT desktop
          EXCLUDE_FROM_ALL)
  install(DIRECTORY ${packaging_binary}/icons/ DESTINATION usr/share/icons/hicolor COMPONENT desktop
          EXCLUDE_FROM_ALL)
  install(FILES ${packaging_binary}/man/quorbel.1.gz DESTINATION usr/share/man/man1 COMPONENT desktop
          EXCLUDE_FROM_ALL)
  install(FILES ${packaging_source}/debian/copyright ${packaging_binary}/doc/changelog.Debian.gz
          DESTINATION usr/share/doc/quorbel-desktop COMPONENT desktop EXCLUDE_FROM_ALL)
  install(FILES ${packaging_source}/debian/lintian-overrides DESTINATION usr/share/lintian/overrides
          RENAME quorbel-desktop COMPONENT desktop EXCLUDE_FROM_ALL)
endif()

# Built with everything else, so that cpack finds them in place.
add_custom_target(quorbel_package_files ALL DEPENDS ${package_files})

# --- CPack ----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORBEL_PACKAGE_MAINTAINER}")
# The paths above are from the root of the installed system.
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service)
if(QUORBEL_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE architecture_result)
if(NOT architecture_result EQUAL 0)
  set(architecture amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORBEL_PACKAGE_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts 0755, conffiles 0644, as dpkg and lintian expect.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quorbel)
# The unit's ExecReload runs /bin/kill, which procps holds; the libraries
# come from dpkg-shlibdeps.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
    "shut this machine down when watched hosts stop answering
Quorbel sends one ICMP echo every 15 seconds to each host the operator
lists and counts the missed echoes. When one host, or every host, has missed
the configured number, it runs the operator's task and shuts the machine
down: a guard for an unattended server against a power or network failure.

This package holds the service quorbeld, its systemd unit and its
command-line tool quorbelctl. The service is not started on installation:
list the hosts, then enable it.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${packaging_source}/debian/conffiles ${packaging_source}/debian/preinst ${packaging_source}/debian/postinst
    ${packaging_source}/debian/prerm ${packaging_source}/debian/postrm)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME quorbel-desktop)
# Qt's own translations give the standard buttons and dialogs their Chinese.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "quorbel (= ${QUORBEL_PACKAGE_VERSION}), qt6-translations-l10n")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "desktop program of Quorbel, the shutdown on silent hosts
Quorbel sends one ICMP echo every 15 seconds to each host the operator
lists and counts the missed echoes. When one host, or every host, has missed
the configured number, it runs the operator's task and shuts the machine
down.

This package holds the Qt desktop program: the host list with each host's
last answer, the settings, and a notification area icon.")

include(CPack)
