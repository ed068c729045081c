# The image module korvessa-images.so: libvips and the codecs it brings,
# loaded on the first image a report handles, so that a program that never
# handles one does not map them. Built with the program's own flags; it lands
# next to the program and, for the test programs, next to them.
file(GLOB korvessa_images_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/reports/collect/imaging/*.cpp)
add_library(korvessa_images_module MODULE ${korvessa_images_srcs})
set_target_properties(korvessa_images_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME korvessa-images
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(korvessa_images_module PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(korvessa_images_module PRIVATE PkgConfig::VIPS PkgConfig::DEPS Boost::headers)
target_link_options(korvessa_images_module PRIVATE ${KORVESSA_MODULE_NO_UNDEFINED}
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/images_module.map)
set_property(TARGET korvessa_images_module APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/images_module.map)
add_custom_command(TARGET korvessa_images_module POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tests ${PROJECT_BINARY_DIR}/bench
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:korvessa_images_module> ${PROJECT_BINARY_DIR}/tests/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:korvessa_images_module> ${PROJECT_BINARY_DIR}/bench/)
