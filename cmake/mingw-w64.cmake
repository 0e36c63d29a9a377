# Cross-compiles the Windows program with Debian's mingw-w64 (the -posix
# compilers, whose std::thread and std::mutex GoogleTest and the serial
# layer's tables use). Included by the toolchain file of each architecture
# after it has set CMAKE_SYSTEM_PROCESSOR. Everything is linked statically:
# the .exe needs no DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMUX_MINGW_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${CMUX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CMUX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CMUX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CMUX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and tools run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
