# Fails when the shipped Windows module outgrows its budget of 160 KiB (the installers' front; the
# module finds its archive within the first 512 KiB of its own file, and a small module is the
# point of the product).
# Usage: cmake -DFILE=yelsfx.exe -DLIMIT=163840 -P check_module_size.cmake
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "module not built: ${FILE}")
endif()
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE}: ${size} bytes, over the budget of ${LIMIT}")
endif()
message(STATUS "${FILE}: ${size} bytes (budget ${LIMIT})")
