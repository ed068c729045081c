# The common lower-case English words, read at build time from the Debian word
# list (package wamerican) into a sorted text file that the render sub-layer
# assembles into its read-only data: the report decides whether a category's
# first word keeps its capital inside a sentence ("a coffee shop" but "a
# Haitian restaurant") without a word list on the user's machine.
#
# Run as a script (cmake -P) it writes OUT from WORD_LIST: one word a line,
# only the words the list writes without a capital letter or an apostrophe.
if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS "${WORD_LIST}" words REGEX "^[^A-Z' ]+$")
  list(REMOVE_DUPLICATES words)
  list(JOIN words "\n" text)
  file(WRITE "${OUT}.tmp" "${text}\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(KORVESSA_WORD_LIST /usr/share/dict/american-english CACHE FILEPATH
    "The English word list the report's capitalisation is read from (Debian package wamerican)")
set(KORVESSA_WORD_LIST_COPYRIGHT /usr/share/doc/wamerican/copyright CACHE FILEPATH
    "The word list's copyright notice, which the package's copyright file carries")
if(NOT EXISTS ${KORVESSA_WORD_LIST})
  message(FATAL_ERROR "The word list ${KORVESSA_WORD_LIST} is missing: install the Debian package wamerican "
                      "(scripts/install-deps.sh) or set KORVESSA_WORD_LIST")
endif()

# korvessa_common_words(target source): builds the word file and hands its
# path to `source` (which embeds it) as KORVESSA_COMMON_WORDS_FILE.
function(korvessa_common_words target source)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/common_words.txt)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND ${CMAKE_COMMAND} -DWORD_LIST=${KORVESSA_WORD_LIST} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/common_words.cmake
    DEPENDS ${KORVESSA_WORD_LIST} ${PROJECT_SOURCE_DIR}/cmake/common_words.cmake
    COMMENT "Reading the common English words"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${source} PROPERTIES
    COMPILE_DEFINITIONS "KORVESSA_COMMON_WORDS_FILE=\"${out}\""
    OBJECT_DEPENDS ${out})
endfunction()
