# A native 32-bit Linux build (gcc -m32, Debian's multilib), with the code generation of
# the Windows build: for benchmarks of the 32-bit target against 32-bit libraries.
include(${CMAKE_CURRENT_LIST_DIR}/i686-flags.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32 ${SARVEL_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-m32 ${SARVEL_I686_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
