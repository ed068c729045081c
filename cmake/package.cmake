# The Debian package (`cpack -G DEB` in a build folder; `make package`), made
# from the install rules (cmake/install.cmake) under /usr. Its library
# dependencies are what dpkg-shlibdeps reads from the program and both
# modules; the rest are what it uses without linking.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvessa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Korvessa)
set(CPACK_PACKAGE_CONTACT "Korvessa <support@korvessa.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local search rank-grid tracker")
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvessa shows how a business ranks in Google Maps search results across a
grid of points around it: projects per business location, grid scans through
a local Chromium or the DataForSEO API, schedules, competitor analytics,
reports for AI agents and a local MCP server. Everything it keeps stays on
the user's machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://korvessa.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Schedules read the system's time zone data; HTTPS needs the CA certificates.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata, ca-certificates")
# Local scans, report collection and PDF printing drive Chromium; without it
# scans go through DataForSEO. xdg-utils opens the export folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, xdg-utils")
# The credential store: a Secret Service on the session bus (else a private file).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
# No ldconfig calls in maintainer scripts (see the script).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_postbuild.cmake)
include(CPack)
