# 32-bit Windows through the MinGW-w64 cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# SSE2 double arithmetic, not x87 extended precision: every build computes the same millisecond.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
