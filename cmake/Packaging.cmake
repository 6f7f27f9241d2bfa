# Debian packages from the install() rules: `corvelle` for players (the client, fetchwell, the
# desktop entry, icons, metainfo and man pages) and `lobbyd` for server operators. Their
# dependencies are what dpkg-shlibdeps finds the binaries need. scripts/package runs this.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvelle)
set(CPACK_PACKAGE_VENDOR Quellmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvelle developers <corvelle@quellmark.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Each package's summary is the first line of its own description; CPack prepends the
# project-wide summary to every package's unless it is left at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL corvelle lobbyd)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CORVELLE_PACKAGE_NAME corvelle)
set(CPACK_DEBIAN_CORVELLE_PACKAGE_SECTION games)
set(CPACK_COMPONENT_CORVELLE_DESCRIPTION
    "Lobby client and update downloader for the strategy game Vantor
Corvelle logs a player in to a Vantor lobby server, shows the game rooms, the
other players and the lobby chat, and opens or joins game rooms whose players
start the game together. Fetchwell, its update downloader, fetches a new game
file by anonymous FTP, checks its MD5 fingerprint and installs it without
losing the file that was there before.")

set(CPACK_DEBIAN_LOBBYD_PACKAGE_NAME lobbyd)
set(CPACK_DEBIAN_LOBBYD_PACKAGE_SECTION games)
set(CPACK_COMPONENT_LOBBYD_DESCRIPTION
    "Lobby server for the strategy game Vantor
lobbyd speaks the server side of the Corvelle lobby protocol: logins, the room
and player lists, the lobby chat, the message of the day and update orders for
outdated game files. It runs as a systemd service.")
# The relay of last resort for the players' game sessions runs beside it (docs/server.md); the
# package carries an example configuration for it.
set(CPACK_DEBIAN_LOBBYD_PACKAGE_RECOMMENDS coturn)
# The configuration file is the operator's: an upgrade keeps their changes.
set(_lobbyd_conffiles ${PROJECT_BINARY_DIR}/packaging/lobbyd/conffiles)
file(WRITE ${_lobbyd_conffiles} "/etc/lobbyd/lobbyd.conf\n")
if(EXISTS ${PROJECT_SOURCE_DIR}/server/lobbyd.conf)
    set(CPACK_DEBIAN_LOBBYD_PACKAGE_CONTROL_EXTRA ${_lobbyd_conffiles})
endif()

include(CPack)

# What the packages need built, for scripts/package: every program of the folders that fill
# them (the stand-in game's too, once game/ has one) and the man pages; not the tests.
set(_packaged_folders client/shell updater server game packaging)
set(_packaged_targets)
foreach(dir IN LISTS _packaged_folders)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE" OR target MATCHES "^(man_pages|package_docs)$")
                list(APPEND _packaged_targets ${target})
            endif()
        endforeach()
    endif()
endforeach()
add_custom_target(package_contents DEPENDS ${_packaged_targets})
