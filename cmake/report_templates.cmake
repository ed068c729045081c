# The report templates (templates/report/*.tmpl), compiled at build time by
# our own templatec into C++ functions of the reports layer: the fixed text
# becomes string literals and every interpolated value goes through the HTML
# escaper, so a template can never forget to escape.
#
# The skill texts of the MCP layer (src/mcp/texts/*.md) go through the same
# compiler: they are templates without values, so each becomes a function
# that appends the file's text, and the prose is edited as prose.
add_executable(korvessa_templatec ${PROJECT_SOURCE_DIR}/tools/templatec/templatec.cpp)

# korvessa_compile_templates(target glob out_name namespace include type):
# every file of `glob` becomes render_<name>(out, view), <name> being the file
# name up to its first dot with "-" as "_"; the functions are declared in the
# generated <out_name>.hpp on the target's include path.
function(korvessa_compile_templates target glob out_name namespace include type)
  file(GLOB templates CONFIGURE_DEPENDS ${glob})
  set(args "")
  foreach(t ${templates})
    get_filename_component(file ${t} NAME)
    string(REGEX REPLACE "\\..*$" "" name ${file})
    string(REPLACE "-" "_" name ${name})
    list(APPEND args "${name}=${t}")
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${out_name})
  add_custom_command(
    OUTPUT ${out_dir}/${out_name}.cpp ${out_dir}/${out_name}.hpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND korvessa_templatec ${out_dir}/${out_name}.cpp ${out_dir}/${out_name}.hpp
            ${namespace} ${include} ${type} ${args}
    DEPENDS korvessa_templatec ${templates}
    COMMENT "Compiling ${out_name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/${out_name}.cpp)
  set_source_files_properties(${out_dir}/${out_name}.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()

function(korvessa_report_templates target)
  korvessa_compile_templates(${target} ${PROJECT_SOURCE_DIR}/templates/report/*.tmpl report_templates
                             korvessa::reports::templates reports/render/render_template_support.hpp
                             korvessa::reports::ReportView)
endfunction()

# The skill documents, served byte for byte as their files hold them (CR LF).
function(korvessa_skill_texts target)
  korvessa_compile_templates(${target} ${PROJECT_SOURCE_DIR}/src/mcp/texts/*.md skill_texts
                             korvessa::mcp::texts mcp/texts/skills.hpp korvessa::mcp::SkillTextView)
endfunction()
