# Cross build for 64-bit Windows with MinGW-w64 on a Debian host. Not what ships (that is the
# 32-bit build, cmake/mingw-w64-i686.cmake): it keeps the portable core and the Windows layer
# building and passing their tests on a second Windows ABI, with 64-bit pointers and sizes.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
