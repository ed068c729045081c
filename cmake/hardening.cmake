# Debian's hardening flags (dpkg-buildflags with hardening=+all: fortified
# functions, the strong stack protector, relro and immediate binding), and
# position-independent programs, for the builds that ship as the package.
# The optimisation and debug flags stay the build type's. Without
# dpkg-buildflags the same set is written out.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

find_program(KORVESSA_DPKG_BUILDFLAGS dpkg-buildflags)
set(hardening_compile "")
set(hardening_link "")
if(KORVESSA_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KORVESSA_DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
    if(kind STREQUAL LDFLAGS)
      list(APPEND hardening_link ${flags})
    else()
      list(APPEND hardening_compile ${flags})
    endif()
  endforeach()
else()
  set(hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
                        -Wformat -Werror=format-security)
  set(hardening_link -Wl,-z,relro -Wl,-z,now)
endif()
# Fortification needs the optimiser (glibc warns, an error with -Werror):
# an unoptimised build goes without it.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(build_type STREQUAL "DEBUG" OR build_type STREQUAL "")
  list(FILTER hardening_compile EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
list(REMOVE_DUPLICATES hardening_compile)
add_compile_options(${hardening_compile})
add_link_options(${hardening_link})
message(STATUS "Hardening: ${hardening_compile} ${hardening_link}")
