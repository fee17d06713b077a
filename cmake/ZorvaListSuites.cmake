# Included by ctest: lists the suites of ZORVA_SUITES_EXECUTABLE and adds a test for each.
if(NOT EXISTS "${ZORVA_SUITES_EXECUTABLE}")
    add_test("${ZORVA_SUITES_PREFIX}_NOT_BUILT" "${ZORVA_SUITES_EXECUTABLE}")
    return()
endif()
execute_process(
    COMMAND "${ZORVA_SUITES_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result
    TIMEOUT 120)
if(NOT result EQUAL 0)
    # Surfaces as a failing test rather than a silently empty run.
    add_test("${ZORVA_SUITES_PREFIX}_LIST_FAILED" "${ZORVA_SUITES_EXECUTABLE}" --gtest_list_tests)
    return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
        set(suite "${CMAKE_MATCH_1}")
        add_test("${suite}" "${ZORVA_SUITES_EXECUTABLE}" "--gtest_filter=${suite}.*")
        set_tests_properties("${suite}" PROPERTIES
            ENVIRONMENT "${ZORVA_SUITES_ENVIRONMENT}"
            TIMEOUT ${ZORVA_SUITES_TIMEOUT}
            LABELS "${ZORVA_SUITES_PREFIX}")
    endif()
endforeach()
