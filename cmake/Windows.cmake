# The Windows build (the windows preset, cmake/toolchains/mingw-w64-x86_64.cmake): the libraries
# of the Windows SDK that scripts/windows-sdk builds, under the names the folders link against on
# Linux, and the Wine that runs the tests.

# The SDK: $CORVELLE_WINDOWS_SDK when set, else what scripts/windows-sdk prints (at once when its
# cache is complete; it builds what is missing).
if(NOT "$ENV{CORVELLE_WINDOWS_SDK}" STREQUAL "")
    set(CORVELLE_WINDOWS_SDK "$ENV{CORVELLE_WINDOWS_SDK}" CACHE PATH "Prefix of the Windows SDK" FORCE)
else()
    message(STATUS "Windows SDK: scripts/windows-sdk")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-sdk OUTPUT_VARIABLE sdk
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE sdk_result)
    if(NOT sdk_result EQUAL 0 OR sdk STREQUAL "")
        message(FATAL_ERROR "scripts/windows-sdk failed: no Windows SDK")
    endif()
    set(CORVELLE_WINDOWS_SDK "${sdk}" CACHE PATH "Prefix of the Windows SDK (scripts/windows-sdk)" FORCE)
endif()
message(STATUS "Windows SDK: ${CORVELLE_WINDOWS_SDK}")
list(APPEND CMAKE_FIND_ROOT_PATH ${CORVELLE_WINDOWS_SDK})
list(APPEND CMAKE_PREFIX_PATH ${CORVELLE_WINDOWS_SDK})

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
