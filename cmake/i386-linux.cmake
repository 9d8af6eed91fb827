# 32-bit x86 Linux through Debian's multilib compilers (gcc -m32, or clang -m32 for the
# fuzz build): the native tests and fuzz targets with a 32-bit size_t and pointers, as
# bass.dll has them. SSE2 arithmetic as in the Windows build: x87 keeps extra precision,
# and the decoder's synthesis paths would no longer agree to the bit.
set(SARVEL_I386_FLAGS "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${SARVEL_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SARVEL_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
