# The report templates (templates/report/*.tmpl), compiled at build time by
# our own templatec into C++ functions of the reports layer: the fixed text
# becomes string literals and every interpolated value goes through the HTML
# escaper, so a template can never forget to escape.
add_executable(korvessa_templatec ${PROJECT_SOURCE_DIR}/tools/templatec/templatec.cpp)

function(korvessa_report_templates target)
  file(GLOB templates CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/templates/report/*.tmpl)
  set(args "")
  foreach(t ${templates})
    get_filename_component(file ${t} NAME)
    string(REGEX REPLACE "\\..*$" "" name ${file})
    list(APPEND args "${name}=${t}")
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/reports)
  add_custom_command(
    OUTPUT ${out_dir}/report_templates.cpp ${out_dir}/report_templates.hpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND korvessa_templatec ${out_dir}/report_templates.cpp ${out_dir}/report_templates.hpp
            korvessa::reports::templates reports/render_template_support.hpp korvessa::reports::ReportView ${args}
    DEPENDS korvessa_templatec ${templates}
    COMMENT "Compiling report templates"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/report_templates.cpp)
  set_source_files_properties(${out_dir}/report_templates.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
