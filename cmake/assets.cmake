# The embedded front end: every file of ui/dist (or, until the front end is
# built, ui/placeholder) compressed with Brotli into a generated C++ table.
#
# Included from CMakeLists.txt: korvessa_embed_assets(<target>) adds the
# generated source to <target>. Run with -P (script mode) it is the generator.

if(CMAKE_SCRIPT_MODE_FILE)
  # ---------------------------------------------------------------- generator
  # Inputs: ASSET_DIR, OUTPUT, BROTLI, WORK_DIR.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
  list(FILTER files EXCLUDE REGEX "(^|/)\\.")
  list(SORT files)  # the table is looked up by binary search on the key
  file(MAKE_DIRECTORY ${WORK_DIR})

  set(blobs "")
  set(entries "")
  set(seen_hashes "")
  set(n 0)
  foreach(rel ${files})
    set(src ${ASSET_DIR}/${rel})
    file(SHA256 ${src} hash)
    file(SIZE ${src} plain_size)
    list(FIND seen_hashes ${hash} found)
    if(found EQUAL -1)
      # Identical files are stored once.
      list(APPEND seen_hashes ${hash})
      set(blob "blob_${n}")
      set(blob_${hash} ${blob})
      set(br ${WORK_DIR}/${n}.br)
      execute_process(COMMAND ${BROTLI} -q 11 -w 22 -f -o ${br} ${src} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "brotli failed on ${src}")
      endif()
      file(READ ${br} hex HEX)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(APPEND blobs "alignas(8) const unsigned char ${blob}[] = {${bytes}};\n")
      math(EXPR n "${n} + 1")
    else()
      set(blob ${blob_${hash}})
    endif()
    string(REPLACE "\\" "\\\\" key "/${rel}")
    string(REPLACE "\"" "\\\"" key "${key}")
    string(APPEND entries "    {\"${key}\", ${blob}, sizeof(${blob}), ${plain_size}},\n")
  endforeach()

  set(content "// Generated from ${ASSET_DIR} by cmake/assets.cmake. Do not edit.\n")
  string(APPEND content "#include \"platform/assets.hpp\"\n\nnamespace korvessa::platform {\nnamespace {\n")
  string(APPEND content "${blobs}")
  string(APPEND content "const AssetEntry kEntries[] = {\n${entries}};\n}  // namespace\n\n")
  string(APPEND content "AssetTable embedded_assets() { return AssetTable(kEntries); }\n\n")
  string(APPEND content "}  // namespace korvessa::platform\n")
  file(WRITE ${OUTPUT}.tmp "${content}")
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

# -------------------------------------------------------------------- build step
find_program(KORVESSA_BROTLI brotli REQUIRED)

function(korvessa_embed_assets target)
  set(dist ${PROJECT_SOURCE_DIR}/ui/dist)
  set(placeholder ${PROJECT_SOURCE_DIR}/ui/placeholder)
  # Globbed with CONFIGURE_DEPENDS so that a first `vite build` re-configures.
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist}/*)
  if(EXISTS ${dist}/index.html)
    set(dir ${dist})
    set(inputs ${dist_files})
  elseif(KORVESSA_REQUIRE_UI)
    message(FATAL_ERROR "ui/dist/index.html is missing: build the front end first "
                        "(scripts/build-ui.sh), or configure without KORVESSA_REQUIRE_UI "
                        "for a C++-only build with the placeholder page")
  else()
    set(dir ${placeholder})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${placeholder}/*)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${dir} -DOUTPUT=${out} -DBROTLI=${KORVESSA_BROTLI}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/generated/assets -P ${PROJECT_SOURCE_DIR}/cmake/assets.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/assets.cmake
    COMMENT "Embedding front-end assets from ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
