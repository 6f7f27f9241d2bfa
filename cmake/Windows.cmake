# The Windows build (the windows preset, cmake/toolchains/mingw-w64-x86_64.cmake): the libraries
# of the Windows SDK that scripts/windows-sdk builds, under the names the folders link against on
# Linux, and the Wine that runs the tests.

if(NOT CORVELLE_WINDOWS_SDK)
    message(FATAL_ERROR "CORVELLE_WINDOWS_SDK is not set: run scripts/windows-sdk and pass the prefix it prints")
endif()

# Winsock 2 and the Windows 10 interface; no min/max macros from windows.h. WIN32 as a macro:
# the C libraries test it, and the strict C++ standard mode does not predefine it.
add_compile_definitions(WIN32 NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 UNICODE _UNICODE)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Widgets Test)
set(OPENSSL_ROOT_DIR ${CORVELLE_WINDOWS_SDK})
set(OPENSSL_USE_STATIC_LIBS OFF)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED CONFIG)

# ENet and libnatpmp have no CMake package; miniupnpc's is static-only here.
find_path(ENET_INCLUDE_DIR enet/enet.h REQUIRED)
find_library(ENET_LIB enet REQUIRED)
add_library(PkgConfig::ENET INTERFACE IMPORTED)
target_include_directories(PkgConfig::ENET INTERFACE ${ENET_INCLUDE_DIR})
target_link_libraries(PkgConfig::ENET INTERFACE ${ENET_LIB} ws2_32 winmm)

find_path(MINIUPNPC_INCLUDE_DIR miniupnpc/miniupnpc.h REQUIRED)
find_library(MINIUPNPC_LIB NAMES miniupnpc libminiupnpc REQUIRED)
add_library(PkgConfig::MINIUPNPC INTERFACE IMPORTED)
target_include_directories(PkgConfig::MINIUPNPC INTERFACE ${MINIUPNPC_INCLUDE_DIR})
target_compile_definitions(PkgConfig::MINIUPNPC INTERFACE MINIUPNP_STATICLIB)
target_link_libraries(PkgConfig::MINIUPNPC INTERFACE ${MINIUPNPC_LIB} ws2_32 iphlpapi)

find_path(NATPMP_INCLUDE_DIR natpmp.h REQUIRED)
find_library(NATPMP_LIB natpmp REQUIRED)
add_library(corvelle_natpmp INTERFACE IMPORTED)
target_include_directories(corvelle_natpmp INTERFACE ${NATPMP_INCLUDE_DIR})
# Without ENABLE_STRNATPMPERR strnatpmperr is undeclared and its pointer cut to 32 bits.
target_compile_definitions(corvelle_natpmp INTERFACE STATICLIB ENABLE_STRNATPMPERR)
target_link_libraries(corvelle_natpmp INTERFACE ${NATPMP_LIB} ws2_32 iphlpapi)
set(NATPMP_LIBRARY corvelle_natpmp)

# Tests run as .exe under wine64 in a prefix of the test run's own (tests/windows), with the
# SDK's and MinGW's DLLs on its path.
set(CORVELLE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run --prefix=${CORVELLE_WINE_PREFIX}
                                  --sdk=${CORVELLE_WINDOWS_SDK})
