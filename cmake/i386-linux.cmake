# 32-bit x86 Linux through Debian's multilib compilers (gcc -m32, or clang -m32 for the
# fuzz build; the compiler is the caller's): the native tests and fuzz targets with a
# 32-bit size_t and pointers, as bass.dll has them, and the 32-bit side of the
# benchmarks' race against 32-bit libmpg123. The code generation is the Windows
# build's (i686-flags.cmake): x87 arithmetic keeps extra precision, and the decoder's
# synthesis paths would no longer agree to the bit.
include(${CMAKE_CURRENT_LIST_DIR}/i686-flags.cmake)
# Debian's i386 libraries (libmpg123-dev:i386) live under this triplet.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32 ${SARVEL_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-m32 ${SARVEL_I686_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
