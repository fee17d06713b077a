# The module graph. Each module's allowed dependencies are declared here, once; zorva_module
# refuses any other, and zorva_verify_links checks every module's final link list at the end
# of configuration, so a later target_link_libraries cannot slip past the rule either.

set(ZORVA_MODULES
    ZorvaCore ZorvaProviders ZorvaPersistence ZorvaLocal ZorvaAgents ZorvaDesign ZorvaUI)

set(ZORVA_ALLOWED_ZorvaCore "")
set(ZORVA_ALLOWED_ZorvaProviders ZorvaCore)
set(ZORVA_ALLOWED_ZorvaPersistence ZorvaCore)
set(ZORVA_ALLOWED_ZorvaLocal ZorvaCore)
set(ZORVA_ALLOWED_ZorvaAgents ZorvaCore)
set(ZORVA_ALLOWED_ZorvaDesign "")
set(ZORVA_ALLOWED_ZorvaUI
    ZorvaCore ZorvaProviders ZorvaPersistence ZorvaLocal ZorvaAgents ZorvaDesign)
set(ZORVA_ALLOWED_App ZorvaUI ZorvaDesign ZorvaCore)

# Only these may use Qt.
set(ZORVA_QT_USERS ZorvaDesign ZorvaUI App)

function(_zorva_check_dependency owner dependency)
    if(dependency MATCHES "^Qt6::" OR dependency MATCHES "^Qt::")
        if(NOT owner IN_LIST ZORVA_QT_USERS)
            message(FATAL_ERROR "${owner} may not use Qt (${dependency}); only ${ZORVA_QT_USERS} do.")
        endif()
    elseif(dependency MATCHES "^Zorva")
        if(NOT dependency IN_LIST ZORVA_ALLOWED_${owner})
            message(FATAL_ERROR "${owner} may not depend on ${dependency}; allowed: ${ZORVA_ALLOWED_${owner}}")
        endif()
    endif()
endfunction()

# zorva_module(<name> [DEPENDS <public deps>...] [PRIVATE <private deps>...])
# Builds a static library from every .cpp under Packages/<name>, except its Tests folder.
function(zorva_module name)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE" ${ARGN})
    if(NOT name IN_LIST ZORVA_MODULES)
        message(FATAL_ERROR "unknown module ${name}")
    endif()
    foreach(dep IN LISTS ARG_DEPENDS ARG_PRIVATE)
        _zorva_check_dependency(${name} ${dep})
    endforeach()

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
    list(FILTER sources EXCLUDE REGEX "/Tests/")
    list(FILTER sources EXCLUDE REGEX "/Resources/")
    set(has_cpp OFF)
    foreach(s IN LISTS sources)
        if(s MATCHES "\\.cpp$")
            set(has_cpp ON)
        endif()
    endforeach()
    if(NOT has_cpp)
        # A module that has no code yet still exists as a target.
        set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
        file(WRITE ${stub} "namespace { [[maybe_unused]] constexpr int emptyModule = 0; }\n")
        list(APPEND sources ${stub})
    endif()

    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Packages)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE zorva_options ${ARG_PRIVATE})
    if(name IN_LIST ZORVA_QT_USERS)
        set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    endif()
endfunction()

function(zorva_verify_links)
    foreach(owner IN LISTS ZORVA_MODULES ITEMS App)
        if(NOT TARGET ${owner})
            continue()
        endif()
        get_target_property(links ${owner} LINK_LIBRARIES)
        get_target_property(ilinks ${owner} INTERFACE_LINK_LIBRARIES)
        foreach(dep IN LISTS links ilinks)
            if(dep AND NOT dep MATCHES "NOTFOUND$")
                string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
                _zorva_check_dependency(${owner} ${dep})
            endif()
        endforeach()
    endforeach()
endfunction()

# zorva_test(<module> <file.cpp>... [LIBS <extra>...] [WRAPPER <script> [args...]])
# Plain tests join the module's one test program <module>Tests, whose suites CTest lists one by
# one. Tests that need a wrapper (a private D-Bus session, an X server) get a program of their
# own, run through the wrapper as one CTest test.
function(zorva_test module)
    cmake_parse_arguments(ARG "" "NAME" "LIBS;WRAPPER;ENVIRONMENT" ${ARGN})
    set(files ${ARG_UNPARSED_ARGUMENTS})
    if(ARG_WRAPPER)
        if(NOT ARG_NAME)
            list(GET files 0 first)
            get_filename_component(ARG_NAME ${first} NAME_WE)
        endif()
        set(target ${ARG_NAME})
    else()
        set(target ${module}Tests)
    endif()

    if(NOT TARGET ${target})
        add_executable(${target})
        if(module IN_LIST ZORVA_QT_USERS)
            target_link_libraries(${target} PRIVATE ${module} zorva_options zorva_test_main_qt)
            set_target_properties(${target} PROPERTIES AUTOMOC ON)
        else()
            target_link_libraries(${target} PRIVATE ${module} zorva_options zorva_test_main)
        endif()
        if(ARG_WRAPPER)
            add_test(NAME ${target} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${target}>)
            set_tests_properties(${target} PROPERTIES
                ENVIRONMENT "${ZORVA_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}" TIMEOUT 600)
        else()
            zorva_discover_suites(${target}
                ENVIRONMENT ${ZORVA_TEST_ENVIRONMENT} ${ARG_ENVIRONMENT})
        endif()
    endif()
    target_sources(${target} PRIVATE ${files})
    if(ARG_LIBS)
        target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    endif()
endfunction()

# zorva_bench(<name> <file.cpp>... LIBS <libs>...)
function(zorva_bench name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(zorva-bench-${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(zorva-bench-${name} PRIVATE ${ARG_LIBS} zorva_options
        benchmark::benchmark benchmark::benchmark_main)
endfunction()
