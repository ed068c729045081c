# What `cmake --install` (and the Debian package) puts under the prefix:
#   bin/korvessa                              the program
#   lib/korvessa/korvessa-{desktop,images}.so its run-time modules, where the
#                                             program looks for them from
#                                             bin/ (platform/module_path.hpp)
#   share/applications, share/metainfo        the menu entry and AppStream data
#   share/icons/hicolor/*/apps                the icon, SVG and PNG sizes
#   share/doc/korvessa                        the licences of the embedded fonts
# Nothing goes outside the prefix: the autostart entry is the user's, written
# by the program when they ask for it.
set(KORVESSA_APP_ID com.korvessa.Korvessa)
set(KORVESSA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KORVESSA_ICON_SVG ${PROJECT_SOURCE_DIR}/ui/src/assets/icon-dark.svg)
set(KORVESSA_ICON_SIZES 16 24 32 48 64 128 256 512)

install(TARGETS korvessa RUNTIME DESTINATION bin)
install(TARGETS korvessa_desktop_module korvessa_images_module LIBRARY DESTINATION lib/korvessa)
install(FILES ${KORVESSA_PACKAGING_DIR}/${KORVESSA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${KORVESSA_PACKAGING_DIR}/${KORVESSA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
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
