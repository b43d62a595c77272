# Cross compilation for 64-bit Windows with the mingw-w64 toolchain .
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(YEL_MINGW_PREFIX x86_64-w64-mingw32)
# The modules use the win32 thread model (no threading runtime is linked in); GoogleTest needs
# std::mutex, which only the posix model has, so the test build sets YEL_MINGW_THREADS=posix.
if(NOT DEFINED YEL_MINGW_THREADS)
  set(YEL_MINGW_THREADS win32)
endif()
set(CMAKE_C_COMPILER ${YEL_MINGW_PREFIX}-gcc-${YEL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${YEL_MINGW_PREFIX}-g++-${YEL_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${YEL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${YEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
