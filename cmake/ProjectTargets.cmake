# Helpers every folder uses to declare its targets, so that tests, benchmarks and fuzz targets are
# registered the same way everywhere.
include(GoogleTest)

# Adds every immediate sub-folder of DIR that has a CMakeLists.txt.
function(add_child_directories dir)
    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(child IN_LIST ARG_EXCLUDE OR child MATCHES "^\\.")
            continue()
        endif()
        if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
            add_subdirectory(${dir}/${child})
        endif()
    endforeach()
endfunction()

# project_test(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT seconds])
# One GoogleTest executable; each case becomes a ctest case carrying exactly one label.
function(project_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "project_test(${name}) needs a LABEL")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# project_bench(<name> SOURCES ... [LIBS ...]): a benchmark program, run by `make bench`.
function(project_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(bench_${name} ${ARG_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# project_fuzz(<name> LABEL <label> SOURCES ... [LIBS ...] CORPUS <dir>)
# SOURCES define LLVMFuzzerTestOneInput. Under the fuzz preset this links libFuzzer; otherwise it
# links a replay driver, and ctest replays the seed corpus once.
function(project_fuzz name)
    cmake_parse_arguments(ARG "" "LABEL;CORPUS" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    if(PROJECT_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
        target_link_libraries(${target} PRIVATE fuzz_replay_main)
        add_test(NAME fuzz.${name}.corpus COMMAND ${target} ${ARG_CORPUS})
        set_tests_properties(fuzz.${name}.corpus PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
    endif()
    set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZ_TARGETS "${target}|${ARG_CORPUS}")
endfunction()

# A static library whose sources have not landed yet (its glob is empty) still configures, so one
# folder in progress never stops the rest of the tree from building.
macro(add_library name)
    if("${ARGN}" STREQUAL "STATIC")
        _add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/empty_library.cpp)
    else()
        _add_library(${name} ${ARGN})
    endif()
endmacro()
