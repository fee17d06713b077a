# Included by ctest: lists the suites of ZORVA_SUITES_EXECUTABLE and adds a test for each, run
# through ZORVA_SUITES_WRAPPER; suites in ZORVA_SUITES_ALONE get a test per case, and an entry
# "Suite=word|word..." of ZORVA_SUITES_ELSEWHERE runs that suite through another wrapper.
if(NOT EXISTS "${ZORVA_SUITES_EXECUTABLE}")
    add_test("${ZORVA_SUITES_PREFIX}_NOT_BUILT" "${ZORVA_SUITES_EXECUTABLE}")
    return()
endif()
# Listed with the roots of tests/support/TestPaths.hpp from the suites' environment, which a
# program may read while it lists (not the rest: a window kind's platform needs its display);
# ctest's own environment is put back after.
set(_zorva_saved "")
foreach(_pair IN LISTS ZORVA_SUITES_ENVIRONMENT)
    if(_pair MATCHES "^(ZORVA_TEST_[A-Z_]+_DIR)=(.*)$")
        set(_name "${CMAKE_MATCH_1}")
        set(_value "${CMAKE_MATCH_2}")
        if(DEFINED ENV{${_name}})
            list(APPEND _zorva_saved "${_name}" "set" "$ENV{${_name}}")
        else()
            list(APPEND _zorva_saved "${_name}" "unset" "-")
        endif()
        set(ENV{${_name}} "${_value}")
    endif()
endforeach()
execute_process(
    COMMAND "${ZORVA_SUITES_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result
    TIMEOUT 120)
while(_zorva_saved)
    list(POP_FRONT _zorva_saved _name _how _value)
    if(_how STREQUAL "set")
        set(ENV{${_name}} "${_value}")
    else()
        unset(ENV{${_name}})
    endif()
endwhile()
if(NOT result EQUAL 0)
    # Surfaces as a failing test rather than a silently empty run.
    add_test("${ZORVA_SUITES_PREFIX}_LIST_FAILED" "${ZORVA_SUITES_EXECUTABLE}" --gtest_list_tests)
    return()
endif()

macro(_zorva_add_suite_test name filter)
    set(_wrapper ${ZORVA_SUITES_WRAPPER})
    foreach(_entry IN LISTS ZORVA_SUITES_ELSEWHERE)
        if(_entry MATCHES "^${suite}=(.*)$")
            string(REPLACE "|" ";" _wrapper "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    # Names are unique across programs: a suite name seen before is prefixed with its program.
    set(_name "${name}")
    list(FIND _ZORVA_SUITES_SEEN "${_name}" _seen)
    if(NOT _seen EQUAL -1)
        set(_name "${ZORVA_SUITES_PREFIX}.${name}")
    endif()
    list(APPEND _ZORVA_SUITES_SEEN "${_name}")
    add_test("${_name}" ${_wrapper} "${ZORVA_SUITES_EXECUTABLE}" "--gtest_filter=${filter}")
    set_tests_properties("${_name}" PROPERTIES
        ENVIRONMENT "${ZORVA_SUITES_ENVIRONMENT}"
        TIMEOUT ${ZORVA_SUITES_TIMEOUT}
        LABELS "${ZORVA_SUITES_PREFIX}")
endmacro()

string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(alone -1)
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
        set(suite "${CMAKE_MATCH_1}")
        list(FIND ZORVA_SUITES_ALONE "${suite}" alone)
        if(alone EQUAL -1)
            _zorva_add_suite_test("${suite}" "${suite}.*")
        endif()
    elseif(line MATCHES "^  ([^ #][^ ]*)" AND NOT alone EQUAL -1)
        set(case "${CMAKE_MATCH_1}")
        _zorva_add_suite_test("${suite}.${case}" "${suite}.${case}")
    endif()
endforeach()
