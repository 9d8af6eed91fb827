# Code generation of every 32-bit x86 build: the Windows modules (i686-w64-mingw32.cmake)
# and the native i686 build that the benchmarks race against libmpg123 with the same
# flags, and the i386 test builds (i386-linux.cmake).
#
# SSE2 arithmetic, so that Windows and native builds compute floats alike.
set(SARVEL_I686_FLAGS "-msse2 -mfpmath=sse")
# The decoding library builds at -O3 on every target (decodelib/CMakeLists.txt, with the
# 32-bit figures). -fomit-frame-pointer is not named: -O2 already implies it for both
# i686 compilers, so it changes nothing.
