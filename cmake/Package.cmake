# SPDX-License-Identifier: GPL-3.0-or-later
# The install rules and the Debian package (`make package`, or cpack in the build folder).
# Installed, the client splits its app folder: the programs in libexec/quorlinhub (the client
# looks for its helpers and web engine module beside itself), the skin and pages in
# share/quorlinhub, and what it writes in each user's own data folder. The command is in games,
# where Debian puts games and their launchers; quorlinhub-reg, for installers, is in bin.

set(QUORLINHUB_MAINTAINER "QuorlinHub developers <dev@quorlinhub.invalid>"
  CACHE STRING "The package's maintainer, as Debian's Maintainer field")
set(QUORLINHUB_HOMEPAGE "https://quorlinhub.invalid/" CACHE STRING "The project's home page")
# Software centres know the program by this id: the home page's domain reversed.
set(QUORLINHUB_APPSTREAM_ID "invalid.quorlinhub.QuorlinHub" CACHE STRING "The AppStream component id")
# The release date of the package's changelog and metainfo, RFC 5322 and ISO 8601.
set(QUORLINHUB_RELEASE_DATE_RFC "Sun, 13 Dec 2026 12:00:00 +0000")
set(QUORLINHUB_RELEASE_DATE "2026-12-13")

# Built beside the programs: the menu icon in each size, the metainfo, the manual pages and the
# changelog, compressed the way Debian wants them (no name or time stamp in the gzip header).
set(package_dir "${CMAKE_BINARY_DIR}/package")
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icon_outputs)
foreach(size IN LISTS icon_sizes)
  list(APPEND icon_outputs "${package_dir}/icons/${size}x${size}/apps/quorlinhub.png")
endforeach()
add_custom_command(OUTPUT ${icon_outputs}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
    $<TARGET_FILE:quorlinhub-skin-gen> --desktop-icons "${package_dir}/icons"
  DEPENDS quorlinhub-skin-gen
  COMMENT "Drawing the menu icon in the icon theme's sizes"
  VERBATIM)

configure_file("${CMAKE_SOURCE_DIR}/desktop/quorlinhub.metainfo.xml.in"
  "${package_dir}/${QUORLINHUB_APPSTREAM_ID}.metainfo.xml" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in" "${package_dir}/changelog.Debian" @ONLY)

find_program(QUORLINHUB_GZIP gzip REQUIRED)
set(gzipped_outputs)
foreach(source IN ITEMS
    "${CMAKE_SOURCE_DIR}/docs/man/quorlinhub.6"
    "${CMAKE_SOURCE_DIR}/docs/man/quorlinhub-reg.1"
    "${package_dir}/changelog.Debian")
  get_filename_component(name "${source}" NAME)
  set(output "${package_dir}/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${QUORLINHUB_GZIP} -9 -n -c "${source}" > "${output}"
    DEPENDS "${source}"
    VERBATIM)
  list(APPEND gzipped_outputs "${output}")
endforeach()
add_custom_target(package_files ALL DEPENDS ${icon_outputs} ${gzipped_outputs})

# The commands in the search path are links to the programs in their own folder, so the
# client still finds what lies beside it.
file(MAKE_DIRECTORY "${package_dir}/bin")
foreach(command IN ITEMS quorlinhub quorlinhub-reg)
  file(CREATE_LINK "../${QUORLINHUB_INSTALL_PROGRAMS}/${command}" "${package_dir}/bin/${command}" SYMBOLIC)
endforeach()
# The menu entry names the command by its full path: not every session's search path has games.
file(READ "${CMAKE_SOURCE_DIR}/desktop/quorlinhub.desktop" desktop_entry)
foreach(key IN ITEMS Exec TryExec)
  string(REPLACE "\n${key}=quorlinhub\n" "\n${key}=/usr/games/quorlinhub\n" desktop_entry "${desktop_entry}")
endforeach()
file(WRITE "${package_dir}/quorlinhub.desktop" "${desktop_entry}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/desktop/quorlinhub.desktop")
# A plugin of the client's that calls nothing of libc itself; linked to it all the same, as
# Debian wants of every shared object.
target_link_options(quorlinhub-webengine PRIVATE "LINKER:--no-as-needed,-lc,--as-needed")

install(TARGETS quorlinhub quorlinhub-log quorlinhub-reg
  RUNTIME DESTINATION "${QUORLINHUB_INSTALL_PROGRAMS}")
install(TARGETS quorlinhub-webengine LIBRARY DESTINATION "${QUORLINHUB_INSTALL_PROGRAMS}")
install(FILES "${package_dir}/bin/quorlinhub" DESTINATION games)
install(FILES "${package_dir}/bin/quorlinhub-reg" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${QUORLINHUB_APP_DIR}/img" "${QUORLINHUB_APP_DIR}/pages"
  "${QUORLINHUB_APP_DIR}/Sound" "${QUORLINHUB_APP_DIR}/wave"
  DESTINATION "${QUORLINHUB_INSTALL_RESOURCES}")
install(FILES "${package_dir}/quorlinhub.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY "${package_dir}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
install(FILES "${CMAKE_SOURCE_DIR}/desktop/quorlinhub.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${package_dir}/${QUORLINHUB_APPSTREAM_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${package_dir}/quorlinhub.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES "${package_dir}/quorlinhub-reg.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/copyright" "${package_dir}/changelog.Debian.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quorlinhub")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlinhub)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUORLINHUB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client of a game portal, running its games through wine")
set(CPACK_PACKAGE_DESCRIPTION "QuorlinHub signs in to a game portal, shows its catalogue of\n\
games with each game's install state, downloads and runs the games' installers\n\
and starts the games. The portal's games are Windows programs, which it runs\n\
through wine. It lives in the tray and shows the portal's notices and messages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORLINHUB_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# wine is only for the games and the Wayland plugin only for a native Wayland window, so they
# are recommended. The web engine's helper process comes with the libraries' own dependencies.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine, wine32, qt6-wayland, fonts-arphic-uming | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
