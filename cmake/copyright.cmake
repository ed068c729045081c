# cmake -P: the package's copyright file (machine-readable, DEP-5): the fixed
# paragraphs of packaging/copyright.in, the report fonts, then one paragraph
# per package of ui/package-lock.json that reaches the built front end (not
# a development package, not type declarations), with the licence text from
# its folder in node_modules.
#   -DHEADER=<copyright.in> -DLOCK=<package-lock.json> -DUI=<ui folder>
#   -DFONTS=<report font licence files, ;-separated> -DLICENSES=<folder of
#   texts for packages that ship none> -DWORDS=<the word list's copyright
#   file> -DOUT=<copyright>

# A licence text as a DEP-5 field continuation: one space in front, "." for
# an empty line, no trailing white space.
function(continuation text out)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(body "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+$" "" line "${line}")
    string(REPLACE "\t" "        " line "${line}")
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  string(REPLACE "@SEMICOLON@" ";" body "${body}")
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# The copyright lines a licence text names, else `fallback`.
function(holders text fallback out)
  string(REGEX MATCHALL "(^|\n)[ \t]*Copyright[^\n]*" found "${text}")
  set(names "")
  foreach(line IN LISTS found)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^Copyright *(\\([cC]\\)|©)? *" "" line "${line}")
    # Licence prose that starts a line with the word ("Copyright Holder(s)
    # and the Author(s)"), in any case, names no holder.
    string(TOLOWER "${line}" lower)
    if(NOT line STREQUAL "" AND NOT lower MATCHES "^(notice|holder|and permission)")
      list(APPEND names "${line}")
    endif()
  endforeach()
  if(names STREQUAL "")
    set(names "${fallback}")
  endif()
  list(JOIN names "\n " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

file(READ ${HEADER} copyright)

foreach(font IN LISTS FONTS)
  get_filename_component(name ${font} NAME_WE)
  string(REGEX REPLACE "^LICENSE-" "" name "${name}")
  file(READ ${font} text)
  holders("${text}" "the ${name} authors" who)
  continuation("${text}" body)
  string(APPEND copyright "\nFiles: src/reports/render/fonts/${name}*\nCopyright: ${who}\nLicense: OFL-1.1\n${body}")
endforeach()

# The common words of the report's capitalisation are compiled in from
# Debian's word list (SCOWL), whose notice asks to appear in every copy.
if(NOT DEFINED WORDS OR NOT EXISTS "${WORDS}")
  message(FATAL_ERROR "The word list's copyright file '${WORDS}' is missing (Debian package wamerican)")
endif()
file(READ ${WORDS} text)
continuation("${text}" body)
string(APPEND copyright "\nFiles: usr/share/dict/american-english\n"
  "Copyright: 2000-2011 Kevin Atkinson\n 1993 Geoff Kuenning\n 1993-1999 J Ross Beresford\n 1997 Princeton University\n"
  "Comment: SCOWL, as Debian's wamerican package ships it; its copyright file follows in full.\n"
  "License: SCOWL\n${body}")

# A C++-only build embeds the placeholder page: no front-end package in it.
if(NOT DEFINED LOCK)
  file(WRITE ${OUT} "${copyright}")
  return()
endif()
file(READ ${LOCK} lock)
string(JSON count LENGTH "${lock}" packages)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON path MEMBER "${lock}" packages ${i})
  if(path STREQUAL "" OR NOT path MATCHES "^node_modules/")
    continue()
  endif()
  string(JSON entry GET "${lock}" packages "${path}")
  string(JSON dev ERROR_VARIABLE none GET "${entry}" dev)
  string(JSON dev_optional ERROR_VARIABLE none GET "${entry}" devOptional)
  if(dev STREQUAL "ON" OR dev_optional STREQUAL "ON")
    continue()
  endif()
  string(REGEX REPLACE ".*node_modules/" "" name "${path}")
  # Type declarations only: nothing of them reaches the built front end.
  if(name MATCHES "^@types/")
    continue()
  endif()
  string(JSON version GET "${entry}" version)
  string(JSON license ERROR_VARIABLE none GET "${entry}" license)
  if(NOT license OR license MATCHES "NOTFOUND$")
    message(FATAL_ERROR "${path} in ${LOCK} names no licence")
  endif()
  if(license STREQUAL "MIT")
    set(license Expat)
  endif()
  file(GLOB texts LIST_DIRECTORIES false "${UI}/${path}/LICEN[CS]E*" "${UI}/${path}/licen[cs]e*")
  set(author "the ${name} authors")
  if(EXISTS "${UI}/${path}/package.json")
    file(READ "${UI}/${path}/package.json" manifest)
    string(JSON a ERROR_VARIABLE none GET "${manifest}" author)
    if(a AND NOT a MATCHES "NOTFOUND$")
      string(JSON a_name ERROR_VARIABLE none GET "${a}" name)
      if(a_name AND NOT a_name MATCHES "NOTFOUND$")
        set(a "${a_name}")
      endif()
      set(author "${a}")
    endif()
  elseif(EXISTS "${UI}/node_modules")
    message(FATAL_ERROR "${UI}/${path} is missing: run npm ci in ${UI}")
  endif()
  if(texts)
    list(GET texts 0 file)
    file(READ ${file} text)
  elseif(EXISTS "${LICENSES}/${license}.txt")
    # The package ships no text: the licence's own, under its author.
    file(READ "${LICENSES}/${license}.txt" text)
    set(text "Copyright ${author}\n\n${text}")
  else()
    message(FATAL_ERROR "${path} ships no licence text and ${LICENSES}/${license}.txt is missing")
  endif()
  holders("${text}" "${author}" who)
  continuation("${text}" body)
  string(APPEND copyright "\nFiles: ui/${path}/*\nCopyright: ${who}\nComment: ${name} ${version}\nLicense: ${license}\n${body}")
endforeach()

# The bundler writes a little code of its own into the built front end (its
# runtime helpers and the module preload helper), though neither package is
# one the front end imports.
foreach(tool rolldown vite)
  set(dir "${UI}/node_modules/${tool}")
  if(NOT EXISTS "${UI}/node_modules")
    break()
  elseif(NOT EXISTS "${dir}/package.json")
    message(FATAL_ERROR "${dir} is missing: run npm ci in ${UI}")
  endif()
  file(READ "${dir}/package.json" manifest)
  string(JSON version GET "${manifest}" version)
  file(GLOB texts LIST_DIRECTORIES false "${dir}/LICEN[CS]E*")
  list(GET texts 0 file)
  file(READ ${file} text)
  # Vite's file goes on with the licences of what its own build bundles,
  # none of which reaches the front end.
  string(FIND "${text}" "# Licenses of bundled dependencies" cut)
  if(cut GREATER -1)
    string(SUBSTRING "${text}" 0 ${cut} text)
  endif()
  string(REGEX REPLACE "^#[^\n]*\n[^\n]*MIT license:\n+" "" text "${text}")
  holders("${text}" "the ${tool} authors" who)
  continuation("${text}" body)
  string(APPEND copyright "\nFiles: ui/node_modules/${tool}/*\nCopyright: ${who}\n"
    "Comment: ${tool} ${version}, the bundler's helpers built into the front end's files\nLicense: Expat\n${body}")
endforeach()

file(WRITE ${OUT} "${copyright}")
