# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which std::thread and std::mutex need). QUORVIX_WINDOWS_DEPS names the
# prefix where ./dev installs the libraries it cross-builds from Debian sources.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVIX_MINGW}-windres)
set(CMAKE_AR ${QUORVIX_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVIX_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUORVIX_WINDOWS_DEPS AND DEFINED ENV{QUORVIX_WINDOWS_DEPS})
  set(QUORVIX_WINDOWS_DEPS $ENV{QUORVIX_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVIX_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVIX_MINGW})
if(QUORVIX_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUORVIX_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only static libraries: the executable carries everything it needs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config looks only at the Windows libraries, never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVIX_WINDOWS_DEPS}/lib/pkgconfig:/usr/${QUORVIX_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes and winpthreads linked in, so that no DLL but Windows'
# own is needed beside the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run under wine (CTest and gtest_discover_tests prefix it).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine)
