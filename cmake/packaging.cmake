# The installed layout and its Debian package (scripts/package builds it).
# The program finds its files relative to its own prefix, <prefix>/bin beside
# <prefix>/share/orvane-beaconry, so an unpacked root works as well as /usr.
include(GNUInstallDirs)

set(ORVANE_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/orvane-beaconry)
set(ORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orvane-beaconry)
# A deployment packages its own files here (its central server, its Google
# and Meta app identities); the defaults name placeholders only.
set(ORVANE_DEPLOYMENT_FILE "${PROJECT_SOURCE_DIR}/packaging/orvane_deployment.json"
    CACHE FILEPATH "Deployment file installed as orvane_deployment.json")
set(ORVANE_APP_IDENTITY_FILE "${PROJECT_SOURCE_DIR}/packaging/orvane_app_identity.json"
    CACHE FILEPATH "App identity file installed as orvane_app_identity.json")

install(TARGETS orvane-beaconry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# web/ is built by scripts/setup, not by CMake: a package without it would
# show an empty window, so installing without it fails.
install(CODE "
  if(NOT EXISTS \"${PROJECT_SOURCE_DIR}/web/index.html\")
    message(FATAL_ERROR \"web/index.html is missing: run scripts/setup to build the dashboard\")
  endif()")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION ${ORVANE_SHARE_DIR}/web)
install(FILES ${ORVANE_DEPLOYMENT_FILE} DESTINATION ${ORVANE_SHARE_DIR}
        RENAME orvane_deployment.json)
install(FILES ${ORVANE_APP_IDENTITY_FILE} DESTINATION ${ORVANE_SHARE_DIR}
        RENAME orvane_app_identity.json)
# The tray's image.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/orvane-beaconry-64.png
        DESTINATION ${ORVANE_SHARE_DIR} RENAME icon.png)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvane-beaconry.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/orvane-beaconry-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME orvane-beaconry.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/orvane-beaconry.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Files that carry the version, made at configure time; the man page and the
# changelog compressed the way Debian wants them (gzip -9n, no time stamp).
set(VERSION ${ORVANE_EFFECTIVE_VERSION})
set(_metainfo example.orvane_beaconry.beaconry.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${_metainfo} ${PROJECT_BINARY_DIR}/packaging/${_metainfo} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/orvane-beaconry.1 ${PROJECT_BINARY_DIR}/packaging/orvane-beaconry.1 @ONLY)
# A native package (its makers package it): the changelog is changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
foreach(_page orvane-beaconry.1 changelog)
  execute_process(COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/${_page} RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${_page}")
  endif()
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/${_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_BINARY_DIR}/packaging/orvane-beaconry.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${ORVANE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-beaconry)
set(CPACK_PACKAGE_VERSION ${ORVANE_EFFECTIVE_VERSION})
set(CPACK_PACKAGE_VENDOR "The Orvane Beaconry developers")
set(CPACK_PACKAGE_CONTACT "The Orvane Beaconry developers <support@orvane-beaconry.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live stream control for church services")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Orvane Beaconry keeps named stream profiles, writes every enabled platform's
server URL and stream key into vMix or OBS Studio, pushes titles,
descriptions and thumbnails to YouTube and Facebook, and runs Prepare,
START LIVE and STOP LIVE from one dashboard, a local HTTP API for a Stream
Deck, and a tray icon that starts at log-on.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane-beaconry.example/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries from dpkg-shlibdeps; the programs it starts by name below: the
# URL opener and a clipboard tool always, a Secret Service for stream keys and
# pkexec for updates as recommendations, Chromium for the Facebook assistant.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, xclip | xsel | wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
include(CPack)
