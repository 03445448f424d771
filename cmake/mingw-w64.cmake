# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (GCC 12, posix threads) into static programs,
# which CTest runs under Wine. Libraries are searched only in the prefix that scripts/windows-deps.sh
# builds (its last line of output):
#   cmake -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVELMORA_WINDOWS_DEPS=<prefix>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

set(VELMORA_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows libraries, as printed by scripts/windows-deps.sh")
# try_compile projects read this file too, with only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_DEPS)
if(NOT IS_DIRECTORY "${VELMORA_WINDOWS_DEPS}/include")
  message(FATAL_ERROR "VELMORA_WINDOWS_DEPS must name the prefix built by scripts/windows-deps.sh "
                      "(given: '${VELMORA_WINDOWS_DEPS}')")
endif()

# Everything static: the programs need no MinGW runtime DLL (libstdc++, libgcc, winpthread) beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Headers and libraries come from the prefix only, never from the host; programs (tools) from the host.
set(CMAKE_FIND_ROOT_PATH "${VELMORA_WINDOWS_DEPS}")
set(CMAKE_PREFIX_PATH "${VELMORA_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_ROOT_DIR "${VELMORA_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
# pkg-config reads the prefix's .pc files only, and answers with the private dependencies too, which a
# static link needs (libpng and FreeType need zlib).
set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WINDOWS_DEPS}/lib/pkgconfig:${VELMORA_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# CTest (and gtest_discover_tests) run the programs under Wine, in a Wine prefix of this build folder.
cmake_path(SET wine_run NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
set(CMAKE_CROSSCOMPILING_EMULATOR "${wine_run};${CMAKE_BINARY_DIR}/wineprefix")
