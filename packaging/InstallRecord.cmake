# The record of a `cmake --install` for the uninstall target: every file it put
# in place and every folder it had to create, kept in the build folder under a
# name of its own, so that a later cpack (which rewrites install_manifest.txt
# with the package's paths) leaves it alone. A staged install (DESTDIR set, as
# cpack's own) is not recorded. DG_INSTALL_RECORD in the environment names
# another record file (the suite's installs keep theirs apart).

set(DG_INSTALL_RECORD_DEFAULT ${CMAKE_BINARY_DIR}/dgtools-install-record.txt)

# Before the first install rule: the folders an install will create, those of
# the destinations that do not exist yet, up to the first that does.
function(dg_install_record_begin)
  set(destinations ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR})
  install(CODE "
    set(DG_CREATED_FOLDERS)
    foreach(destination ${destinations})
      get_filename_component(folder \"\${destination}\" ABSOLUTE BASE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
      while(NOT EXISTS \"\${folder}\")
        list(APPEND DG_CREATED_FOLDERS \"\${folder}\")
        get_filename_component(folder \"\${folder}\" DIRECTORY)
      endwhile()
    endforeach()")
endfunction()

# After the last install rule: the files installed and the folders created,
# added to what an earlier install from this build recorded.
function(dg_install_record_end)
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      set(record \"\$ENV{DG_INSTALL_RECORD}\")
      if(record STREQUAL \"\")
        set(record \"${DG_INSTALL_RECORD_DEFAULT}\")
      endif()
      set(entries)
      if(EXISTS \"\${record}\")
        file(STRINGS \"\${record}\" entries)
      endif()
      foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        list(APPEND entries \"file \${file}\")
      endforeach()
      foreach(folder IN LISTS DG_CREATED_FOLDERS)
        list(APPEND entries \"folder \${folder}\")
      endforeach()
      list(REMOVE_DUPLICATES entries)
      list(JOIN entries \"\\n\" text)
      file(WRITE \"\${record}\" \"\${text}\\n\")
      message(STATUS \"Recorded for the uninstall target: \${record}\")
    endif()")
endfunction()

# cmake --build <build> --target uninstall: removes what the record holds.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DDG_INSTALL_RECORD=${DG_INSTALL_RECORD_DEFAULT}
          -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
  COMMENT "Removing what cmake --install put in place from this build"
  VERBATIM)
