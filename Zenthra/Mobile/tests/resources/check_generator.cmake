# Runs the resource generator twice and compares the outputs byte for byte, then builds a small
# project with the library's generation rule and checks that a build reruns the generator exactly
# when the data or the script changed.
foreach(var PYTHON RESOURCES WORK GENERATOR MAKE_PROGRAM)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_generator.cmake needs -D${var}=...")
    endif()
endforeach()
set(files ZTMLocaleTables.h ZTMLocaleTables.cpp ZTMImages.h ZTMImages.cpp ZTMResourceRegistration.cpp)
file(REMOVE_RECURSE ${WORK})

# ---- Two runs, same bytes ----
foreach(run first second)
    execute_process(COMMAND ${PYTHON} ${RESOURCES}/generate_resources.py ${RESOURCES}/zenthra_resources.json
                            ${WORK}/${run} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the generator failed (${status})")
    endif()
endforeach()
foreach(name IN LISTS files)
    file(SHA256 ${WORK}/first/${name} first)
    file(SHA256 ${WORK}/second/${name} second)
    if(NOT first STREQUAL second)
        message(FATAL_ERROR "${name} differs between two runs")
    endif()
endforeach()

# ---- The build rule reruns on change, and only then ----
set(src ${WORK}/project)
file(COPY ${RESOURCES}/generate_resources.py ${RESOURCES}/zenthra_resources.json ${RESOURCES}/ZenthraResources.cmake
     DESTINATION ${src})
file(WRITE ${src}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.20)\n"
     "project(resources_check NONE)\n"
     "include(\${CMAKE_CURRENT_SOURCE_DIR}/ZenthraResources.cmake)\n"
     "ztm_generate_resources(generated \${CMAKE_BINARY_DIR}/generated)\n"
     "add_custom_target(resources ALL DEPENDS \${generated})\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${WORK}/build -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DPython3_EXECUTABLE=${PYTHON}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the check project failed")
endif()

# build(<expect "ran" or "idle">): builds and checks whether the generator ran.
function(build expect)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "building the check project failed:\n${out}")
    endif()
    string(FIND "${out}" "Writing the sign-on library's string tables and images" at)
    if(expect STREQUAL "ran" AND at EQUAL -1)
        message(FATAL_ERROR "the generator did not run:\n${out}")
    elseif(expect STREQUAL "idle" AND NOT at EQUAL -1)
        message(FATAL_ERROR "the generator ran without a change:\n${out}")
    endif()
endfunction()

function(expect_in name text)
    file(READ ${WORK}/build/generated/${name} contents)
    string(FIND "${contents}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${name} lacks \"${text}\" after the change")
    endif()
endfunction()

build(ran)
foreach(name IN LISTS files)
    file(SHA256 ${WORK}/build/generated/${name} built)
    file(SHA256 ${WORK}/first/${name} direct)
    if(NOT built STREQUAL direct)
        message(FATAL_ERROR "${name} from the build differs from a direct run")
    endif()
endforeach()
build(idle)

# change(<file> <from> <to> <output>): edits a copied input, then a build must rerun the generator
# and its output must show the edit; a further build must not rerun it.
function(change file from to output)
    file(READ ${src}/${file} text)
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE ${src}/${file} "${text}")
    build(ran)
    expect_in(${output} "${to}")
    build(idle)
endfunction()

change(zenthra_resources.json "\"Out of Memory\"" "\"Out of Memory (changed)\"" ZTMLocaleTables.cpp)
change(generate_resources.py "do not edit." "do not edit (changed)." ZTMImages.h)
