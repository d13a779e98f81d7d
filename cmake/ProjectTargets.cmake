# Helpers every folder uses to declare its targets, so that tests, benchmarks and fuzz targets are
# registered the same way everywhere.
include(GoogleTest)

# Where these helpers live (the scratch trees of cmake/tests include them from here too).
set(_PROJECT_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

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

# project_test(<name> LABEL <label> [SOURCES ...] [SOURCE_DIRS ...] [LIBS ...] [TIMEOUT seconds])
# One GoogleTest executable; each case becomes a ctest case carrying exactly one label. Without
# SOURCES it takes every *_test.cpp of SOURCE_DIRS (default tests/), and makes nothing when there is
# none (test with `if(TARGET <name>)`).
function(project_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;SOURCE_DIRS;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "project_test(${name}) needs a LABEL")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(NOT ARG_SOURCE_DIRS)
        set(ARG_SOURCE_DIRS tests)
    endif()
    _project_sources(ARG_SOURCES PATTERN *_test.cpp SOURCES ${ARG_SOURCES} DIRS ${ARG_SOURCE_DIRS})
    if(NOT ARG_SOURCES)
        return()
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

# project_library, project_program, project_module, project_testing_library: the one way a folder
# makes its targets, so every folder comes out alike (include/ the public face, src/ the private
# sources, programs in bin/, modules in lib/). Each records its target and kind; at the end of the
# configure every recorded target must be named in docs/map.md and follow the dependency rule of
# docs/architecture.md ("Dependency exceptions").

# Platform libraries are shared libraries, so a module loaded into a host meets the host's one copy
# of the clock, the main queue, the device root and every shared instance (docs/architecture.md,
# "Modules share the platform"). STATIC is there only to measure the other choice; modules refuse it.
set(PROJECT_PLATFORM_LIBRARY_TYPE SHARED CACHE STRING "SHARED or STATIC (measurement only)")
set_property(CACHE PROJECT_PLATFORM_LIBRARY_TYPE PROPERTY STRINGS SHARED STATIC)

# The folder a target's CMakeLists.txt sits in, relative to the top, and its first part.
function(_project_folder out_folder out_top)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" top "${folder}")
    set(${out_folder} "${folder}" PARENT_SCOPE)
    set(${out_top} "${top}" PARENT_SCOPE)
endfunction()

function(_project_record name kind)
    _project_folder(folder top)
    set_target_properties(${name} PROPERTIES PROJECT_KIND ${kind} PROJECT_FOLDER "${folder}"
                                             PROJECT_TOP "${top}")
    set_property(GLOBAL APPEND PROPERTY PROJECT_TARGETS ${name})
endfunction()

# Sources: the SOURCES given, else every file matching PATTERN (default *.cpp) in each of DIRS
# (relative to the folder).
function(_project_sources out)
    cmake_parse_arguments(ARG "" "PATTERN" "SOURCES;DIRS" ${ARGN})
    if(NOT ARG_PATTERN)
        set(ARG_PATTERN *.cpp)
    endif()
    set(sources ${ARG_SOURCES})
    if(NOT ARG_SOURCES)
        foreach(dir IN LISTS ARG_DIRS)
            file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${ARG_PATTERN})
            list(APPEND sources ${found})
        endforeach()
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A library's sources; one whose sources have not landed yet gets an empty one, so that one folder
# in progress never stops the rest of the tree from configuring.
function(_project_library_sources out)
    _project_sources(sources ${ARGN})
    if(NOT sources)
        set(sources ${_PROJECT_CMAKE_DIR}/empty_library.cpp)
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# include/ PUBLIC and the source folders PRIVATE, where they exist.
function(_project_include_folders name dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    foreach(dir IN LISTS dirs)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
            target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        endif()
    endforeach()
endfunction()

# project_library(<name> [SOURCES ...] [SOURCE_DIRS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# SOURCE_DIRS default to src/. A library in platform/ is a platform library (shared); one in
# testing/ a stand-in; any other the library of a program folder.
function(project_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;SOURCE_DIRS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    if(NOT ARG_SOURCE_DIRS)
        set(ARG_SOURCE_DIRS src)
    endif()
    _project_library_sources(sources SOURCES ${ARG_SOURCES} DIRS ${ARG_SOURCE_DIRS})
    _project_folder(folder top)
    if(top STREQUAL "platform")
        set(kind platform)
        set(type ${PROJECT_PLATFORM_LIBRARY_TYPE})
    elseif(top STREQUAL "testing")
        set(kind stand-in)
        set(type STATIC)
    else()
        set(kind library)
        set(type STATIC)
    endif()
    add_library(${name} ${type} ${sources})
    if(type STREQUAL "SHARED")
        # Calls inside the library stay direct and inlinable (no symbol is defined twice), which
        # keeps the hot paths of dispatch and messaging as fast as in a static build.
        target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    endif()
    _project_include_folders(${name} "${ARG_SOURCE_DIRS}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    _project_record(${name} ${kind})
endfunction()

# project_interface_library(<name> LIBS ...): one name for several libraries of a folder.
function(project_interface_library name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    _project_folder(folder top)
    if(top STREQUAL "platform")
        _project_record(${name} platform)
    else()
        _project_record(${name} library)
    endif()
endfunction()

# project_testing_library(<name> [SOURCES ...] [SOURCE_DIRS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#                         [PRIVATE_INCLUDE_DIRS ...])
# A folder's test seams, fakes and fixtures (sources in testing/src/, face in testing/include/), for
# tests of this and other folders; no program, module or library links it.
function(project_testing_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;SOURCE_DIRS;PUBLIC_LIBS;PRIVATE_LIBS;PRIVATE_INCLUDE_DIRS" ${ARGN})
    if(NOT ARG_SOURCE_DIRS)
        set(ARG_SOURCE_DIRS testing/src)
    endif()
    _project_library_sources(sources SOURCES ${ARG_SOURCES} DIRS ${ARG_SOURCE_DIRS})
    add_library(${name} STATIC ${sources})
    foreach(dir IN ITEMS testing/include include)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
            target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
            break()
        endif()
    endforeach()
    foreach(dir IN LISTS ARG_SOURCE_DIRS ARG_PRIVATE_INCLUDE_DIRS)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
            target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        endif()
    endforeach()
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    _project_record(${name} testing)
endfunction()

# project_program(<name> [SOURCES ...] [LIBS ...] [PRIVATE_INCLUDE_DIRS ...] [TEST_PROGRAM])
# A program's thin main, from programs/<name>/ by default, built into bin/. TEST_PROGRAM: a helper
# that only tests start (its sources under tests/), built into tests/ and free to link test support.
function(project_program name)
    cmake_parse_arguments(ARG "TEST_PROGRAM" "" "SOURCES;LIBS;PRIVATE_INCLUDE_DIRS" ${ARGN})
    _project_sources(sources SOURCES ${ARG_SOURCES} DIRS programs/${name})
    if(NOT sources)
        message(FATAL_ERROR "project_program(${name}): no sources (programs/${name}/*.cpp)")
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    foreach(dir IN LISTS ARG_PRIVATE_INCLUDE_DIRS)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    endforeach()
    if(ARG_TEST_PROGRAM)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        _project_record(${name} test-program)
    else()
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
        _project_record(${name} program)
    endif()
endfunction()

# project_module(<name> ENTRY <symbol> [SOURCES ...] [LIBS ...])
# A plug-in or bundle that a host loads with dlopen, from modules/<name>/ by default, built into
# lib/<name>.so. The link fails unless the module defines its entry `ENTRY` (extern "C"). It links
# the shared platform libraries and so carries no copy of its own.
function(project_module name)
    cmake_parse_arguments(ARG "" "ENTRY" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_ENTRY)
        message(FATAL_ERROR "project_module(${name}) needs the ENTRY its host looks up")
    endif()
    if(NOT PROJECT_PLATFORM_LIBRARY_TYPE STREQUAL "SHARED")
        message(FATAL_ERROR "project_module(${name}): modules need the shared platform libraries")
    endif()
    _project_sources(sources SOURCES ${ARG_SOURCES} DIRS modules/${name})
    if(NOT sources)
        message(FATAL_ERROR "project_module(${name}): no sources (modules/${name}/*.cpp)")
    endif()
    add_library(${name} MODULE ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE "LINKER:--require-defined=${ARG_ENTRY}")
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                                             PROJECT_MODULE_ENTRY ${ARG_ENTRY})
    _project_record(${name} module)
endfunction()

# add_ax_bundle(<name> GLUE <class> [IDENTIFIER <id>] [SOURCES ...] [RESOURCES <dir>] [LIBS ...])
# An accessibility bundle, the project_module of the accessibility runtime: from modules/<name>/ by
# default, built into lib/<name>.axbundle/<name>.so with its Info.plist (CFBundleExecutable <name>,
# NSPrincipalClass the glue class) and the "<lang>.lproj" folders of RESOURCES (default
# modules/<name>/Resources) beside it, so the folder is the whole bundle. Hidden visibility and
# -Bsymbolic keep each bundle's own copy of what it links bound to itself (bundles export the same
# C names); it links libaxruntime.so (the shared platform) and LIBS of its own top folder. The link
# fails unless it defines extern "C" AXBundleLoad. <name>_objects is an OBJECT library of the same
# sources for tests that link a bundle into the process.
function(add_ax_bundle name)
    cmake_parse_arguments(ARG "" "GLUE;IDENTIFIER;RESOURCES" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_GLUE)
        message(FATAL_ERROR "add_ax_bundle(${name}) needs the GLUE class its info dictionary names")
    endif()
    if(NOT PROJECT_PLATFORM_LIBRARY_TYPE STREQUAL "SHARED")
        message(FATAL_ERROR "add_ax_bundle(${name}): bundles need the shared platform libraries")
    endif()
    if(NOT ARG_IDENTIFIER)
        set(ARG_IDENTIFIER "com.corvane.accessibility.${name}")
    endif()
    if(NOT ARG_RESOURCES)
        set(ARG_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modules/${name}/Resources)
    endif()
    _project_sources(sources SOURCES ${ARG_SOURCES} DIRS modules/${name})
    if(NOT sources)
        message(FATAL_ERROR "add_ax_bundle(${name}): no sources (modules/${name}/*.cpp)")
    endif()
    set(folder ${CMAKE_BINARY_DIR}/lib/${name}.axbundle)

    add_library(${name}_objects OBJECT ${sources})
    set_target_properties(${name}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${name}_objects PUBLIC axruntime ${ARG_LIBS})
    _project_record(${name}_objects testing)

    add_library(${name} MODULE $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name} PRIVATE axruntime ${ARG_LIBS})
    target_link_options(${name} PRIVATE "LINKER:--require-defined=AXBundleLoad" "LINKER:-Bsymbolic")
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${folder}
                                             PROJECT_MODULE_ENTRY AXBundleLoad)
    file(GENERATE OUTPUT ${folder}/Info.plist CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\">
<dict>
<key>CFBundleDevelopmentRegion</key><string>en</string>
<key>CFBundleExecutable</key><string>${name}</string>
<key>CFBundleIdentifier</key><string>${ARG_IDENTIFIER}</string>
<key>NSPrincipalClass</key><string>${ARG_GLUE}</string>
</dict>
</plist>
")
    if(EXISTS ${ARG_RESOURCES})
        file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${ARG_RESOURCES}/*)
        set(copied)
        foreach(resource IN LISTS resource_files)
            file(RELATIVE_PATH relative ${ARG_RESOURCES} ${resource})
            add_custom_command(OUTPUT ${folder}/${relative}
                               COMMAND ${CMAKE_COMMAND} -E copy ${resource} ${folder}/${relative}
                               DEPENDS ${resource} VERBATIM)
            list(APPEND copied ${folder}/${relative})
        endforeach()
        add_custom_target(${name}_resources DEPENDS ${copied})
        add_dependencies(${name} ${name}_resources)
    endif()
    _project_record(${name} module)
endfunction()

# ---- Checks at the end of the configure ----

# Every recorded target is named (in backquotes) in docs/map.md.
function(_project_check_map targets)
    set(map ${CMAKE_SOURCE_DIR}/docs/map.md)
    if(NOT EXISTS ${map})
        message(FATAL_ERROR "docs/map.md is missing: it names every target of the tree")
    endif()
    file(READ ${map} text)
    set(missing)
    foreach(name IN LISTS targets)
        string(FIND "${text}" "`${name}`" at)
        if(at EQUAL -1)
            list(APPEND missing ${name})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " names)
        message(FATAL_ERROR "docs/map.md does not name these targets: ${names}")
    endif()
endfunction()

# The allowed links across top folders: lines "- `<folder>` → `<target>`" of the section
# "Dependency exceptions" of docs/architecture.md, as "<folder>|<target>" entries.
function(_project_read_exceptions out)
    set(entries)
    set(doc ${CMAKE_SOURCE_DIR}/docs/architecture.md)
    if(EXISTS ${doc})
        file(STRINGS ${doc} lines ENCODING UTF-8)
        set(inside FALSE)
        foreach(line IN LISTS lines)
            if(line MATCHES "^#+ ")
                if(line MATCHES "^#+ Dependency exceptions")
                    set(inside TRUE)
                else()
                    set(inside FALSE)
                endif()
            elseif(inside AND line MATCHES "^- `([^`]+)` → `([^`]+)`")
                list(APPEND entries "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
            endif()
        endforeach()
    endif()
    set(${out} ${entries} PARENT_SCOPE)
endfunction()

# The recorded targets `name` links directly (outside and not-yet-recorded ones are not judged).
function(_project_recorded_links name out)
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${name} INTERFACE_LINK_LIBRARIES)
    else()
        get_target_property(links ${name} LINK_LIBRARIES)
    endif()
    set(found)
    foreach(link IN LISTS links)
        if(link MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
            set(link ${CMAKE_MATCH_1})
        endif()
        if(NOT TARGET "${link}")
            continue()
        endif()
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
            set(link ${aliased})
        endif()
        get_target_property(kind ${link} PROJECT_KIND)
        if(kind)
            list(APPEND found ${link})
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether `folder` is `base` or lies under it.
function(_project_folder_within folder base out)
    string(FIND "${folder}/" "${base}/" at)
    if(at EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# The dependency rule: a platform library links only platform and outside libraries; a program,
# module or program library links platform libraries, anything of its own top folder and the
# listed exceptions; none of them links test support (stand-ins under testing/ may).
function(_project_check_dependencies targets)
    _project_read_exceptions(exceptions)
    set(breaks)
    foreach(name IN LISTS targets)
        get_target_property(kind ${name} PROJECT_KIND)
        get_target_property(folder ${name} PROJECT_FOLDER)
        get_target_property(top ${name} PROJECT_TOP)
        if(kind STREQUAL "testing" OR kind STREQUAL "test-program")
            continue()
        endif()
        _project_recorded_links(${name} links)
        foreach(link IN LISTS links)
            get_target_property(link_kind ${link} PROJECT_KIND)
            get_target_property(link_folder ${link} PROJECT_FOLDER)
            get_target_property(link_top ${link} PROJECT_TOP)
            set(why)
            if(kind STREQUAL "platform")
                if(NOT link_kind STREQUAL "platform")
                    set(why "a platform library links only platform and outside libraries")
                endif()
            elseif(link_kind STREQUAL "testing" AND NOT kind STREQUAL "stand-in")
                set(why "test support is linked by tests only")
            elseif(NOT link_kind STREQUAL "platform" AND NOT link_kind STREQUAL "testing"
                   AND NOT top STREQUAL link_top)
                set(allowed FALSE)
                foreach(entry IN LISTS exceptions)
                    string(REPLACE "|" ";" parts "${entry}")
                    list(GET parts 0 exception_folder)
                    list(GET parts 1 exception_target)
                    _project_folder_within("${folder}" "${exception_folder}" within)
                    if(within AND exception_target STREQUAL link)
                        set(allowed TRUE)
                    endif()
                endforeach()
                if(NOT allowed)
                    set(why "links across top folders need an entry under \"Dependency exceptions\" in docs/architecture.md")
                endif()
            endif()
            if(why)
                list(APPEND breaks "  ${name} (${kind}, ${folder}) links ${link} (${link_kind}, ${link_folder}): ${why}")
            endif()
        endforeach()
    endforeach()
    if(breaks)
        list(JOIN breaks "\n" text)
        message(FATAL_ERROR "The dependency rule is broken:\n${text}")
    endif()
endfunction()

function(project_check_targets)
    get_property(targets GLOBAL PROPERTY PROJECT_TARGETS)
    _project_check_map("${targets}")
    _project_check_dependencies("${targets}")
endfunction()

# Runs once every folder has been added.
get_property(_project_checks_deferred GLOBAL PROPERTY PROJECT_CHECKS_DEFERRED)
if(NOT _project_checks_deferred)
    set_property(GLOBAL PROPERTY PROJECT_CHECKS_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL project_check_targets)
endif()
