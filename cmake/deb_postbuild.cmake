# CPack post-build step (CPACK_POST_BUILD_SCRIPTS): CPack's DEB generator
# adds postinst and postrm scripts that call ldconfig for any shared object
# under /usr/lib/*/. The two modules in /usr/lib/korvessa are loaded by path
# and have no SONAME, so there is nothing for ldconfig to do: the package is
# rebuilt without those scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(EXISTS ${path})
      file(STRINGS ${path} lines REGEX "[^ \t]")
      list(FILTER lines EXCLUDE REGEX "^#|^set -e$|ldconfig|^exit 0$|^fi$|^if |^then$")
      if(lines)
        message(FATAL_ERROR "${deb}: ${script} does more than call ldconfig: ${lines}")
      endif()
      file(REMOVE ${path})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
