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

# yel_add_layer(TARGET FOLDER [SOURCES dir...] [DEPS lib...] [EXCLUDE file...] [NO_CORE_FLAGS])
# makes the static library of one folder of src/. Its headers are reached as "FOLDER/x.h" through
# a private include root that holds only a link to src/FOLDER, so a layer sees its own headers and
# those of the layers it links, and nothing above it. SOURCES defaults to FOLDER itself.
# NO_CORE_FLAGS: code outside the modules (the writer, the tools, the test front end) may use
# exceptions and RTTI through the standard library.
function(yel_add_layer target folder)
  cmake_parse_arguments(L "NO_CORE_FLAGS" "" "SOURCES;DEPS;EXCLUDE" ${ARGN})
  if(NOT L_SOURCES)
    set(L_SOURCES src/${folder})
  endif()
  yel_glob_sources(sources ${L_SOURCES})
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_DEPS} yel_warnings)
  if(NOT L_NO_CORE_FLAGS)
    target_link_libraries(${target} PRIVATE yel_core_flags)
  endif()
endfunction()
