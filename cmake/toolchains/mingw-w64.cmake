# Cross-compiling for Windows with Debian's mingw-w64 toolchain. Set MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
# The win32 thread model: nothing here starts a thread, and the POSIX model's threads library
# would bring imports that Windows XP lacks (GetTickCount64).
find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLET}-gcc-win32 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLET}-g++-win32 REQUIRED)
find_program(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE _machine OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _machine STREQUAL MINGW_TRIPLET)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} builds for ${_machine}, not ${MINGW_TRIPLET}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
