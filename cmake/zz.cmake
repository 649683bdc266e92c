# Sources are collected per folder so that a new file needs no CMake edit; CONFIGURE_DEPENDS
# makes the build notice added or removed files.
function(zz_glob out)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${files} PARENT_SCOPE)
endfunction()
