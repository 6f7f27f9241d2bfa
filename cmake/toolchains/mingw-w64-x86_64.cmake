# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (the posix thread flavour,
# so that std::thread and std::mutex work). The libraries come from the Windows SDK that
# scripts/windows-sdk builds; its prefix is CORVELLE_WINDOWS_SDK (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

if(NOT CORVELLE_WINDOWS_SDK AND DEFINED ENV{CORVELLE_WINDOWS_SDK})
    set(CORVELLE_WINDOWS_SDK "$ENV{CORVELLE_WINDOWS_SDK}")
endif()
set(CORVELLE_WINDOWS_SDK "${CORVELLE_WINDOWS_SDK}" CACHE PATH "Prefix of the Windows SDK (scripts/windows-sdk prints it)")
# try_compile projects inherit the toolchain, not the cache: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVELLE_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(CORVELLE_WINDOWS_SDK)
    list(APPEND CMAKE_FIND_ROOT_PATH "${CORVELLE_WINDOWS_SDK}")
    list(APPEND CMAKE_PREFIX_PATH "${CORVELLE_WINDOWS_SDK}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's target tools (moc, rcc, uic) are the host's own Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
