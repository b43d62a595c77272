# yel_glob_sources(VAR dir...) collects the .cpp files directly inside each directory.
# Sources are globbed per folder so that adding a file to a subsystem needs no build edit;
# CONFIGURE_DEPENDS makes the build notice new files.
function(yel_glob_sources var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()
