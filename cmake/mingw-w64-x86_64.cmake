# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC (package
# g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread and std::mutex need).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# LUMETRA_WINDOWS_DEPS names the folder that scripts/windows-deps.sh filled with the libraries
# Debian ships only as source (curl, libzip, the full cpp-httplib header).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

set(LUMETRA_WINDOWS_DEPS "" CACHE PATH "prefix of the cross-built libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(LUMETRA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${LUMETRA_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# one program with no DLLs of the compiler beside it: the C and C++ runtimes and winpthreads
# are linked in
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# the tests of the Windows build run as Windows programs under Wine
find_program(LUMETRA_WINE NAMES wine64 wine)
if(LUMETRA_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMETRA_WINE})
endif()
