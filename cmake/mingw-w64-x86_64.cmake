# Cross-building the Windows program on Debian with MinGW-w64 (the POSIX
# thread model, for std::thread). The libraries come from the folder
# scripts/setup --windows builds: ORVANE_MINGW_PREFIX, else its `current`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT ORVANE_MINGW_PREFIX)
  if(DEFINED ENV{ORVANE_MINGW_PREFIX})
    set(ORVANE_MINGW_PREFIX $ENV{ORVANE_MINGW_PREFIX})
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(ORVANE_MINGW_PREFIX $ENV{XDG_CACHE_HOME}/orvane-mingw/current)
  else()
    set(ORVANE_MINGW_PREFIX $ENV{HOME}/.cache/orvane-mingw/current)
  endif()
endif()
set(ORVANE_MINGW_PREFIX ${ORVANE_MINGW_PREFIX} CACHE PATH "The cross-built libraries")

set(CMAKE_FIND_ROOT_PATH ${ORVANE_MINGW_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${ORVANE_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${ORVANE_MINGW_PREFIX}/include)

# Windows 10 and later, windows.h without its old winsock.h or its min and
# max macros; programs carry their C and C++ runtimes (no DLLs to
# ship or to find under Wine).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Unity batches of Beast and httplib outgrow the 32,767 sections of a
# plain COFF object.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
