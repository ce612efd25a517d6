# Removes what `cmake --install` recorded (packaging/InstallRecord.cmake): the
# files, then the folders it created, deepest first, each only when empty; then
# the record itself. DG_INSTALL_RECORD in the environment wins over the -D value.
#   cmake -DDG_INSTALL_RECORD=<record> -P Uninstall.cmake

if(NOT "$ENV{DG_INSTALL_RECORD}" STREQUAL "")
  set(DG_INSTALL_RECORD "$ENV{DG_INSTALL_RECORD}")
endif()
if(NOT EXISTS "${DG_INSTALL_RECORD}")
  message(STATUS "Nothing to remove: no install recorded in ${DG_INSTALL_RECORD}")
  return()
endif()

file(STRINGS "${DG_INSTALL_RECORD}" entries)
set(folders)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^file (.+)$")
    set(file "${CMAKE_MATCH_1}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing: ${file}")
      file(REMOVE "${file}")
    endif()
  elseif(entry MATCHES "^folder (.+)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Deepest first: a folder's own folders go before it.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(left)
      message(STATUS "Kept, not empty: ${folder}")
    else()
      message(STATUS "Removing: ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
file(REMOVE "${DG_INSTALL_RECORD}")
