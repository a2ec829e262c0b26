# Cross build for 32-bit Windows with MinGW-w64 on a Debian host: the program that ships. One
# 32-bit program runs on 32-bit and 64-bit Windows alike, and on 64-bit Windows the system
# shows it the registry view that the game's 32-bit installer wrote.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELMORA_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
