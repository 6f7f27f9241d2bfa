# Fills the Windows installer's staging folder: the programs, the Qt plugins they load, and
# every DLL that any of those imports and that Windows itself does not provide, read from their
# import tables with objdump (recursively), so the list follows the binaries. Then writes the
# NSIS lines that install and remove exactly those files.
#
#   cmake -DSTAGE=DIR -DOBJDUMP=PROGRAM -DPROGRAMS=A|B -DPLUGINS=SUBDIR=FILE|... -DDIRECTORIES=D|... -P StageRuntime.cmake
foreach(variable STAGE OBJDUMP PROGRAMS PLUGINS DIRECTORIES)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "StageRuntime.cmake needs -D${variable}=")
    endif()
    string(REPLACE "|" ";" ${variable} "${${variable}}")
endforeach()

set(files ${STAGE}/files)
file(REMOVE_RECURSE ${files})
file(MAKE_DIRECTORY ${files})

set(plugin_files)
set(staged)  # paths relative to the installation folder, with forward slashes
# Copies one file into the staging folder's subdir ("" for the top) and lists it.
function(stage_file path subdir)
    file(COPY ${path} DESTINATION ${files}/${subdir})
    get_filename_component(name ${path} NAME)
    if(NOT "${subdir}" STREQUAL "")
        set(name ${subdir}/${name})
    endif()
    set(staged ${staged} ${name} PARENT_SCOPE)
endfunction()
foreach(entry IN LISTS PLUGINS)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
    if(NOT matched)
        message(FATAL_ERROR "not SUBDIR=FILE: ${entry}")
    endif()
    set(subdir ${CMAKE_MATCH_1})
    set(plugin ${CMAKE_MATCH_2})
    list(APPEND plugin_files ${plugin})
    stage_file(${plugin} ${subdir})
endforeach()
foreach(program IN LISTS PROGRAMS)
    stage_file(${program} "")
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${PROGRAMS}
    MODULES ${plugin_files}
    DIRECTORIES ${DIRECTORIES}
    # The API sets are names of Windows' own, never files to ship.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflicting)
if(conflicting_FILENAMES)
    foreach(name IN LISTS conflicting_FILENAMES)
        message(SEND_ERROR "${name} is found in more than one place: ${conflicting_${name}}")
    endforeach()
    message(FATAL_ERROR "the DLL search folders disagree")
endif()
foreach(dll IN LISTS resolved)
    stage_file(${dll} "")
endforeach()
# What is found in none of the folders is Windows' own (KERNEL32.dll, WS2_32.dll, ...).
list(JOIN unresolved " " system_dlls)
message(STATUS "Left to Windows: ${system_dlls}")

list(REMOVE_DUPLICATES staged)
list(SORT staged CASE INSENSITIVE)
set(install_lines "; Made by StageRuntime.cmake: what corvelle-setup.exe installs.\n")
set(uninstall_lines "; Made by StageRuntime.cmake: what the uninstaller removes.\n")
set(folders)
set(current_folder "-")
foreach(path IN LISTS staged)
    get_filename_component(folder ${path} DIRECTORY)
    string(REPLACE "/" "\\" windows_path "${path}")
    if(NOT "${folder}" STREQUAL "${current_folder}")
        set(current_folder "${folder}")
        if("${folder}" STREQUAL "")
            string(APPEND install_lines "SetOutPath \"$INSTDIR\"\n")
        else()
            string(REPLACE "/" "\\" windows_folder "${folder}")
            string(APPEND install_lines "SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
            list(APPEND folders ${windows_folder})
        endif()
    endif()
    string(APPEND install_lines "File \"${files}/${path}\"\n")
    string(APPEND uninstall_lines "Delete \"$INSTDIR\\${windows_path}\"\n")
endforeach()
list(REMOVE_DUPLICATES folders)
# Deepest first, and only when empty: RMDir without /r never takes what the player put there.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
    string(APPEND uninstall_lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
string(APPEND install_lines "SetOutPath \"$INSTDIR\"\n")
file(WRITE ${STAGE}/install-files.nsh "${install_lines}")
file(WRITE ${STAGE}/uninstall-files.nsh "${uninstall_lines}")
