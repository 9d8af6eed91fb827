# Code generation of every 32-bit x86 build: the Windows modules (i686-w64-mingw32.cmake)
# and the native i686 build that the benchmarks race against libmpg123 with the same
# flags, and the i386 test builds (i386-linux.cmake).
#
# SSE2 arithmetic, so that Windows and native builds compute floats alike.
set(SARVEL_I686_FLAGS "-msse2 -mfpmath=sse")
# The decoding library builds at -O3 on every target (set in decodelib/CMakeLists.txt),
# for its hot loops (synthesis, IMDCT, requantisation), which it vectorises and unrolls:
# in an i686 build the 300 s MP3 of bench_race32 decodes in 0.193-0.196 s at -O3 against
# 0.252-0.263 s at -O2 (-O2 -ftree-vectorize: 0.241-0.255 s), where 32-bit libmpg123
# takes 0.248 s. -fomit-frame-pointer is not named: -O2 already implies it for both i686
# compilers, so it changes nothing.
