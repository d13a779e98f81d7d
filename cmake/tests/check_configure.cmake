# Configures the scratch tree with one CASE and checks the outcome: cmake -P with TREE, WORK, CASE,
# HELPERS (the folder of ProjectTargets.cmake), GENERATOR, EXPECT (pass or fail) and, for a
# failure, EXPECT_TEXT (texts the output names, separated by "|").
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${TREE} -B ${WORK} -G ${GENERATOR} -DCASE=${CASE}
                        -DPROJECT_CMAKE_DIR=${HELPERS}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(EXPECT STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "case ${CASE} should configure:\n${text}")
endif()
if(EXPECT STREQUAL "fail")
    if(result EQUAL 0)
        message(FATAL_ERROR "case ${CASE} should fail the configure:\n${text}")
    endif()
    string(REPLACE "|" ";" expected_texts "${EXPECT_TEXT}")
    foreach(expected IN LISTS expected_texts)
        string(FIND "${text}" "${expected}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "case ${CASE}: the failure does not name \"${expected}\":\n${text}")
        endif()
    endforeach()
endif()
file(REMOVE_RECURSE ${WORK})
