# Registers one CTest test per GoogleTest suite of a test program, listed when ctest starts.
# A test process costs a sanitizer start-up each; a suite per process keeps that small while
# ctest still runs suites in parallel and GoogleTest reports every case.

set(_ZORVA_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZorvaListSuites.cmake)

function(zorva_discover_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    # A plain list: the include file hands it to ENVIRONMENT as one variable per element (an
    # escaped ";" would make the whole list the value of the first variable).
    set(environment "${ARG_ENVIRONMENT}")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(ZORVA_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(ZORVA_SUITES_PREFIX [==[${target}]==])
set(ZORVA_SUITES_TIMEOUT ${ARG_TIMEOUT})
set(ZORVA_SUITES_ENVIRONMENT [==[${environment}]==])
include([==[${_ZORVA_SUITES_SCRIPT}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
