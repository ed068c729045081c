# What `cmake --install` (and the Debian package) puts under the prefix:
#   bin/korvessa                              the program
#   lib/korvessa/korvessa-{desktop,images}.so its run-time modules, where the
#                                             program looks for them from
#                                             bin/ (platform/module_path.hpp)
#   share/applications, share/metainfo        the menu entry and AppStream data
#   share/icons/hicolor/*/apps                the icon, SVG and PNG sizes
#   share/doc/korvessa                        copyright (every bundled component
#                                             with its licence), changelog.gz and
#                                             the licences of the embedded fonts
#   share/man/man1/korvessa.1.gz              the manual page, from --help
# Nothing goes outside the prefix: the autostart entry is the user's, written
# by the program when they ask for it.
set(KORVESSA_APP_ID com.korvessa.Korvessa)
set(KORVESSA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KORVESSA_ICON_SVG ${PROJECT_SOURCE_DIR}/ui/src/assets/icon-dark.svg)
set(KORVESSA_ICON_SIZES 16 24 32 48 64 128 256 512)

install(TARGETS korvessa RUNTIME DESTINATION bin)
install(TARGETS korvessa_desktop_module korvessa_images_module LIBRARY DESTINATION lib/korvessa)
install(FILES ${KORVESSA_PACKAGING_DIR}/${KORVESSA_APP_ID}.desktop DESTINATION share/applications)
# The AppStream data, its releases read from the changelog.
set(KORVESSA_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(metainfo ${KORVESSA_DOC_DIR}/${KORVESSA_APP_ID}.metainfo.xml)
add_custom_command(OUTPUT ${metainfo}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${KORVESSA_PACKAGING_DIR}/${KORVESSA_APP_ID}.metainfo.xml.in
          -DCHANGELOG=${KORVESSA_PACKAGING_DIR}/changelog -DOUT=${metainfo}
          -P ${PROJECT_SOURCE_DIR}/cmake/metainfo.cmake
  DEPENDS ${KORVESSA_PACKAGING_DIR}/${KORVESSA_APP_ID}.metainfo.xml.in ${KORVESSA_PACKAGING_DIR}/changelog
          ${PROJECT_SOURCE_DIR}/cmake/metainfo.cmake
  COMMENT "Writing the AppStream data"
  VERBATIM)
install(FILES ${metainfo} DESTINATION share/metainfo)

# The changelog and the manual page, compressed as Debian has them (gzip -9n:
# no name or time stamp inside). The manual page is the program's --help.
file(STRINGS ${KORVESSA_PACKAGING_DIR}/changelog release_line REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+ [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9]" release_date "${release_line}")
set(changelog ${KORVESSA_DOC_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVESSA_PACKAGING_DIR}/changelog ${KORVESSA_DOC_DIR}/changelog
  COMMAND gzip -9nf ${KORVESSA_DOC_DIR}/changelog
  DEPENDS ${KORVESSA_PACKAGING_DIR}/changelog
  VERBATIM)
set(manpage ${KORVESSA_DOC_DIR}/korvessa.1.gz)
add_custom_command(OUTPUT ${manpage}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvessa> -DVERSION=${PROJECT_VERSION}
          "-DDATE=${release_date}" -DOUT=${KORVESSA_DOC_DIR}/korvessa.1 -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
  COMMAND gzip -9nf ${KORVESSA_DOC_DIR}/korvessa.1
  DEPENDS korvessa ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
  COMMENT "Writing the manual page from korvessa --help"
  VERBATIM)

# The copyright file: the project, the components compiled in, the report
# fonts, the word list and, when the real front end is embedded, every package of the
# lockfile that reaches it, with the licence texts from node_modules.
set(copyright ${KORVESSA_DOC_DIR}/copyright)
set(report_font_licenses ${PROJECT_SOURCE_DIR}/src/reports/render/fonts/LICENSE-inter.txt
                         ${PROJECT_SOURCE_DIR}/src/reports/render/fonts/LICENSE-outfit.txt
                         ${PROJECT_SOURCE_DIR}/src/reports/render/fonts/LICENSE-plus-jakarta-sans.txt)
if(EXISTS ${PROJECT_SOURCE_DIR}/ui/dist/index.html)
  set(copyright_lock -DLOCK=${PROJECT_SOURCE_DIR}/ui/package-lock.json -DUI=${PROJECT_SOURCE_DIR}/ui)
  set(copyright_inputs ${PROJECT_SOURCE_DIR}/ui/package-lock.json ${PROJECT_SOURCE_DIR}/ui/dist/index.html)
else()
  set(copyright_lock "")
  set(copyright_inputs "")
endif()
add_custom_command(OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${KORVESSA_PACKAGING_DIR}/copyright.in ${copyright_lock}
          "-DFONTS=${report_font_licenses}" -DLICENSES=${KORVESSA_PACKAGING_DIR}/licenses
          -DWORDS=${KORVESSA_WORD_LIST_COPYRIGHT} -DOUT=${copyright}
          -P ${PROJECT_SOURCE_DIR}/cmake/copyright.cmake
  DEPENDS ${KORVESSA_PACKAGING_DIR}/copyright.in ${PROJECT_SOURCE_DIR}/cmake/copyright.cmake
          ${report_font_licenses} ${KORVESSA_WORD_LIST_COPYRIGHT} ${copyright_inputs}
  COMMENT "Writing the copyright file"
  VERBATIM)
add_custom_target(korvessa_package_docs ALL DEPENDS ${metainfo} ${changelog} ${manpage} ${copyright})
install(FILES ${copyright} ${changelog} DESTINATION share/doc/korvessa)
install(FILES ${manpage} DESTINATION share/man/man1)
install(FILES ${KORVESSA_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME ${KORVESSA_APP_ID}.svg)

# The PNG sizes are drawn from the SVG at build time (rsvg-convert, from
# librsvg2-bin). A build without it still builds; only installing needs them.
find_program(KORVESSA_RSVG_CONVERT rsvg-convert)
if(KORVESSA_RSVG_CONVERT)
  set(icon_pngs "")
  foreach(size ${KORVESSA_ICON_SIZES})
    set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/${KORVESSA_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${KORVESSA_RSVG_CONVERT} --width=${size} --height=${size} --format=png
              --output=${png} ${KORVESSA_ICON_SVG}
      DEPENDS ${KORVESSA_ICON_SVG}
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(korvessa_icons ALL DEPENDS ${icon_pngs})
else()
  install(CODE "message(FATAL_ERROR \"Installing Korvessa needs rsvg-convert (Debian: librsvg2-bin) for its icon; run scripts/install-deps.sh and build again\")")
endif()

# Font licences: the report fonts (committed beside them) and the front end's
# @fontsource fonts (from its npm packages, there once the front end is built).
install(FILES ${PROJECT_SOURCE_DIR}/src/reports/render/fonts/LICENSE-inter.txt
              ${PROJECT_SOURCE_DIR}/src/reports/render/fonts/LICENSE-outfit.txt
              ${PROJECT_SOURCE_DIR}/src/reports/render/fonts/LICENSE-plus-jakarta-sans.txt
        DESTINATION share/doc/korvessa/fonts/reports)
set(ui_fonts inter outfit plus-jakarta-sans)
foreach(font ${ui_fonts})
  set(license ${PROJECT_SOURCE_DIR}/ui/node_modules/@fontsource/${font}/LICENSE)
  if(EXISTS ${license})
    install(FILES ${license} DESTINATION share/doc/korvessa/fonts/front-end RENAME LICENSE-${font}.txt)
  elseif(KORVESSA_REQUIRE_UI)
    message(FATAL_ERROR "${license} is missing: build the front end first (scripts/build-ui.sh)")
  else()
    install(CODE "message(FATAL_ERROR \"${license} is missing: build the front end (scripts/build-ui.sh) and configure again\")")
  endif()
endforeach()
