# cmake -DSOURCE_DIR=<source tree> [-DLIBRARIES=<table>] [-DIGNORE=<folder>;...] -P CheckPrivateHeaders.cmake
#
# Fails when a file outside a library's folder includes a header of the library's private/
# folder, unless the file is in one of the folders that test the library's insides. The include
# paths keep such an include from compiling in most places, but not everywhere: a library's
# folder is public, so "private/X.h" reaches into it from anything that links the library.
#
# LIBRARIES: one entry per library with a private/ folder, "<folder>:<test folder>,...". A
# private/ folder the table does not name fails too, so that a new one is given its test folders.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LIBRARIES)
    set(LIBRARIES
        "common/install:tests/common,fuzz/install"
        "common/fingerprint:tests/common,bench/fingerprint"
        "client/chat:tests/chat,fuzz/chat"
        "client/controls:tests/controls"
        "client/lobby:tests/lobby,fuzz/lobby,bench/lobby"
        "client/room:tests/room,fuzz/room"
        "client/shell:tests/shell,bench/shell"
        "updater:tests/updater,fuzz/updater"
        "server:tests/server,fuzz/server,bench/server"
        "dplay:tests/dplay,fuzz/dplay,bench/dplay"
        "game:tests/game")
endif()

set(libraries)
foreach(entry IN LISTS LIBRARIES)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 library)
    set(allowed_${library})
    list(LENGTH parts count)
    if(count GREATER 1)
        list(GET parts 1 tests)
        string(REPLACE "," ";" allowed_${library} "${tests}")
    endif()
    list(APPEND libraries ${library})
endforeach()

# Every source file of the tree, the build folders aside.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(files)
foreach(top IN LISTS tops)
    if(top MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY ${SOURCE_DIR}/${top})
        continue()
    endif()
    file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
         ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.hpp ${SOURCE_DIR}/${top}/*.c
         ${SOURCE_DIR}/${top}/*.cc ${SOURCE_DIR}/${top}/*.cpp)
    list(APPEND files ${found})
endforeach()
foreach(ignored IN LISTS IGNORE)
    list(FILTER files EXCLUDE REGEX "^${ignored}/")
endforeach()

# The private headers by name, and the names that some other header of the tree has as well: an
# include of such a name by its bare name may mean the other one.
set(private_names)
set(public_names)
foreach(path IN LISTS files)
    get_filename_component(name ${path} NAME)
    if(path MATCHES "^(.+)/private/[^/]+$")
        set(library ${CMAKE_MATCH_1})
        if(NOT library IN_LIST libraries)
            message(FATAL_ERROR "${library}/private/ is not in the table of libraries: add it and its test folders")
        endif()
        list(APPEND private_names ${name})
        set(owner_${name} ${library})
    else()
        list(APPEND public_names ${name})
    endif()
endforeach()
if(NOT private_names)
    message(FATAL_ERROR "no private header found below ${SOURCE_DIR}")
endif()

set(found)
set(scanned 0)
foreach(path IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
        math(EXPR scanned "${scanned} + 1")
        if(NOT line MATCHES "include[ \t]*[\"<]([^\">]+)[\">]")
            continue()
        endif()
        set(spelled ${CMAKE_MATCH_1})
        get_filename_component(name ${spelled} NAME)
        if(NOT name IN_LIST private_names)
            continue()
        endif()
        set(library ${owner_${name}})
        set(inside FALSE)
        foreach(folder IN ITEMS ${library} ${allowed_${library}})
            if(path MATCHES "^${folder}/")
                set(inside TRUE)
            endif()
        endforeach()
        if(inside OR (NOT spelled MATCHES "private/" AND name IN_LIST public_names))
            continue()
        endif()
        list(APPEND found "${path}: #include \"${spelled}\" (${library}/private)")
    endforeach()
endforeach()

if(found)
    list(JOIN found "\n  " report)
    message(FATAL_ERROR "private headers included from outside their library:\n  ${report}")
endif()
if(scanned EQUAL 0)
    message(FATAL_ERROR "read no include line below ${SOURCE_DIR}")
endif()
list(LENGTH files count)
message(STATUS "no private header included from outside in ${count} files")
