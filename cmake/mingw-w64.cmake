# What both MinGW-w64 toolchain files share; each names its target first:
#   VELMORA_MINGW_PREFIX (the tools' prefix) and CMAKE_SYSTEM_PROCESSOR.
# Tests run under Wine through tools/wine-run.sh; see tools/with-wine-env.sh for the
# environment they need.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix thread model: Debian's default -win32 compilers have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${VELMORA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program, tests included, carries its runtime: the result imports only system DLLs and
# runs from any folder, on Windows and under Wine alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
