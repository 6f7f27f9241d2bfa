# Helpers shared by every folder: tests, fuzz targets and their corpus replay.

find_package(GTest REQUIRED)

find_program(CORVELLE_XVFB Xvfb)

# corvelle_add_test(<name> SOURCES ... [LIBS ...] [GUI] [OWN_DISPLAY] [LABELS ...] [TIMEOUT s])
# One GoogleTest program, one CTest test. GUI tests get a QApplication on the offscreen
# platform (unless QT_QPA_PLATFORM says otherwise); the others a QCoreApplication. OWN_DISPLAY
# runs the test on an X display of its own (tests/support/own-display), for a test that reads
# the screen, where another test's windows on a shared display could stand in the way.
function(corvelle_add_test name)
    cmake_parse_arguments(arg "GUI;OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    if(arg_GUI)
        target_link_libraries(${name} PRIVATE corvelle_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE corvelle_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock)
    if(arg_OWN_DISPLAY AND CORVELLE_XVFB)
        add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/own-display $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS "${arg_LABELS}")
    if(WIN32)
        # Under Wine, in the test run's prefix (tests/windows).
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
    endif()
endfunction()

# corvelle_add_fuzzer(<name> SOURCES ... [LIBS ...])
# With CORVELLE_FUZZ a libFuzzer program; otherwise a program that replays the saved corpus
# in fuzz/corpus/<name>/ through the same entry point, run as a CTest test.
function(corvelle_add_fuzzer name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBS})
    if(CORVELLE_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        # One target that builds every fuzzer, so the test command's fuzz build skips the tests.
        if(NOT TARGET fuzz_targets)
            add_custom_target(fuzz_targets)
        endif()
        add_dependencies(fuzz_targets ${target})
    else()
        target_link_libraries(${target} PRIVATE corvelle_fuzz_replay)
        add_test(NAME ${target}_corpus COMMAND ${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
        set_tests_properties(${target}_corpus PROPERTIES TIMEOUT 300 LABELS fuzz-corpus)
    endif()
endfunction()

# corvelle_sees_private_headers(<target> <library> ...)
# A library keeps the headers that only its own sources include in private/, a folder its target
# alone sees. A test, benchmark or fuzz target of a library's insides is given that folder here.
function(corvelle_sees_private_headers target)
    foreach(library IN LISTS ARGN)
        get_target_property(folder ${library} SOURCE_DIR)
        target_include_directories(${target} PRIVATE ${folder}/private)
    endforeach()
endfunction()

# corvelle_add_area_folders([EXCEPT name ...])
# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order: one
# subsystem's tests, benchmarks or fuzz targets each.
function(corvelle_add_area_folders)
    cmake_parse_arguments(arg "" "" "EXCEPT" ${ARGN})
    file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT dirs)
    foreach(dir IN LISTS dirs)
        if(NOT dir IN_LIST arg_EXCEPT AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()
