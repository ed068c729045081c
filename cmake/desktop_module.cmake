# The desktop module korvessa-desktop.so: the window, the web view and the
# tray (GTK, WebKitGTK, AppIndicator), which the program loads only when it
# opens a window, so that browser mode never maps that stack. It lands next
# to the program and is built with the program's own flags (the sanitizers
# included). Of the program it sees only platform/desktop_host.hpp, whose
# services stand in for the core; its one export is the entry point.
file(GLOB korvessa_desktop_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/desktop/*.cpp)
add_library(korvessa_desktop_module MODULE ${korvessa_desktop_srcs})
set_target_properties(korvessa_desktop_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME korvessa-desktop
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(korvessa_desktop_module PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(korvessa_desktop_module PRIVATE PkgConfig::DESKTOP Boost::headers)
# A name the module lacks fails its link here, not its load at run time; of
# its own names only the entry point is exported.
target_link_options(korvessa_desktop_module PRIVATE ${KORVESSA_MODULE_NO_UNDEFINED}
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/desktop_module.map)
set_property(TARGET korvessa_desktop_module APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/desktop_module.map)
