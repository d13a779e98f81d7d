# ztm_generate_resources(<sources variable> <output folder>)
# Writes the string tables and images from zenthra_resources.json into <output folder> with
# generate_resources.py, at build time; the rule reruns when the data or the script changes.
# Sets <sources variable> to the generated sources.
set(ZTM_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(ztm_generate_resources sources_var out_dir)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(outputs
        ${out_dir}/ZTMLocaleTables.h ${out_dir}/ZTMLocaleTables.cpp
        ${out_dir}/ZTMImages.h ${out_dir}/ZTMImages.cpp
        ${out_dir}/ZTMResourceRegistration.cpp)
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND Python3::Interpreter ${ZTM_RESOURCES_DIR}/generate_resources.py
                ${ZTM_RESOURCES_DIR}/zenthra_resources.json ${out_dir}
        DEPENDS ${ZTM_RESOURCES_DIR}/generate_resources.py ${ZTM_RESOURCES_DIR}/zenthra_resources.json
        COMMENT "Writing the sign-on library's string tables and images"
        VERBATIM)
    set(${sources_var} ${outputs} PARENT_SCOPE)
endfunction()
