# Cross toolchain: 32-bit Windows through Debian's mingw-w64 (posix threads model).
include(${CMAKE_CURRENT_LIST_DIR}/i686-flags.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# -mstackrealign: Windows threads start on 4-byte aligned stacks, and SSE spills need 16.
set(CMAKE_C_FLAGS_INIT "${SARVEL_I686_FLAGS} -mstackrealign")
# -faligned-new=8: msvcrt's malloc aligns to 8 bytes only, so any type aligned more
# than that goes through the aligned operator new.
set(CMAKE_CXX_FLAGS_INIT "${SARVEL_I686_FLAGS} -mstackrealign -faligned-new=8")
# No runtime DLLs beside the modules: only Windows system DLLs and bass.dll are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
