# Code generation of every 32-bit x86 build: the Windows modules (i686-w64-mingw32.cmake)
# and the native i686 build that the benchmarks race against libmpg123 with the same
# flags (i686-linux-gnu.cmake).
#
# SSE2 arithmetic, so that Windows and native builds compute floats alike.
set(SARVEL_I686_FLAGS "-msse2 -mfpmath=sse")
