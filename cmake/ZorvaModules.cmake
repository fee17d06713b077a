# The module graph. Each module's allowed dependencies are declared here, once; zorva_module
# refuses any other, and zorva_verify_links checks, at the end of configuration, what every
# target of a module (its tests included) and of App finally links, directly or through
# interface targets, and which modules their files include. A check target per owner repeats
# the include check whenever one of its files changes.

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

# A Qt user with a Qt list, ZORVA_QT_ALLOWED_<module> (Qt6::<Module> names), links only those
# Qt modules, directly or through interface targets, and its files (its tests too) include only
# their headers; its test code may use ZORVA_QT_TEST_ALLOWED besides. Its tests start on a Qt
# Core main unless the list holds Qt6::Widgets. A Qt user without a list may use any Qt.
set(ZORVA_QT_TEST_ALLOWED Qt6::Test)

# A module's floors, ZORVA_FLOORS_<module>: one entry per floor, bottom first, the folders of a
# floor joined by "|" ("Shared/Jobs|Shared/Terms" "Chat|Models" ...). A file stands in the
# declared folder that is the longest prefix of its own; it may include the module's headers of
# its folder and of folders on lower floors only, and a file in a folder on no floor is refused.
# Tests stand on no floor.

# Folders that only some folders may include besides their own files, one entry each:
# "<folder as an include names it>=<folder from the root>|<folder>..."
# ("ZorvaX/Root=Packages/ZorvaY/Shell|App|Packages/ZorvaX/Tests").
set(ZORVA_INCLUDE_ONLY_FROM "")

include(${CMAKE_CURRENT_LIST_DIR}/ZorvaIncludeCheck.cmake)
set(_ZORVA_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/ZorvaIncludeCheck.cmake)

# _zorva_check_dependency(<owner> <dependency> [<path>]): `path` names the targets in between
# when the dependency is reached through others.
function(_zorva_check_dependency owner dependency)
    set(through "")
    if(ARGC GREATER 2 AND NOT ARGV2 STREQUAL "")
        set(through " (through ${ARGV2})")
    endif()
    if(dependency MATCHES "^Qt6?::(.*)$")
        set(qtModule "Qt6::${CMAKE_MATCH_1}")
        if(NOT owner IN_LIST ZORVA_QT_USERS)
            string(REPLACE ";" ", " users "${ZORVA_QT_USERS}")
            message(FATAL_ERROR "${owner} may not use Qt (${dependency})${through}; only ${users} do.")
        endif()
        # _zorva_test_code, in the caller's scope, says the target is test code.
        if(DEFINED ZORVA_QT_ALLOWED_${owner} AND NOT qtModule IN_LIST ZORVA_QT_ALLOWED_${owner}
                AND NOT (_zorva_test_code AND qtModule IN_LIST ZORVA_QT_TEST_ALLOWED))
            string(REPLACE ";" ", " qt "${ZORVA_QT_ALLOWED_${owner}}")
            message(FATAL_ERROR
                "${owner} may not use Qt module ${dependency}${through}; its Qt: ${qt}")
        endif()
    elseif(dependency MATCHES "^Zorva" AND NOT dependency STREQUAL owner)
        if(NOT dependency IN_LIST ZORVA_ALLOWED_${owner})
            string(REPLACE ";" ", " allowed "${ZORVA_ALLOWED_${owner}}")
            message(FATAL_ERROR "${owner} may not depend on ${dependency}${through}; allowed: ${allowed}")
        endif()
    endif()
endfunction()

# The names a link item brings in: the item itself, or the names inside a generator expression
# ($<LINK_ONLY:x>, $<$<CONFIG:Debug>:x>), without the folder markers that target_link_libraries
# adds when it is called from another folder than the target's.
function(_zorva_link_names item out)
    string(REGEX REPLACE "::@\\([^)]*\\)" "" item "${item}")
    if(item STREQUAL "" OR item MATCHES "^::@" OR item MATCHES "NOTFOUND$")
        set(${out} "" PARENT_SCOPE)
    elseif(item MATCHES "\\$<")
        string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${item}")
        set(${out} ${names} PARENT_SCOPE)
    else()
        set(${out} "${item}" PARENT_SCOPE)
    endif()
endfunction()

# Checks every link item of `owner` in `items` and follows the targets that are not modules
# (interface libraries, imported and alias targets) through their interface links, however
# deep. A module reached that way is checked itself; what it links is its own check.
# _zorva_seen, in the caller's scope, holds the targets already followed.
function(_zorva_check_reach owner items path)
    foreach(item IN LISTS items)
        _zorva_link_names("${item}" names)
        foreach(name IN LISTS names)
            _zorva_check_dependency(${owner} ${name} "${path}")
            if(NOT TARGET ${name} OR name IN_LIST _zorva_seen OR name IN_LIST ZORVA_MODULES
               OR name MATCHES "^Qt6?::")
                continue()
            endif()
            list(APPEND _zorva_seen ${name})
            set(target ${name})
            get_target_property(aliased ${name} ALIASED_TARGET)
            if(aliased)
                set(target ${aliased})
            endif()
            get_target_property(more ${target} INTERFACE_LINK_LIBRARIES)
            if(more)
                if(path STREQUAL "")
                    set(next "${name}")
                else()
                    set(next "${path} -> ${name}")
                endif()
                _zorva_check_reach(${owner} "${more}" "${next}")
            endif()
        endforeach()
    endforeach()
    set(_zorva_seen ${_zorva_seen} PARENT_SCOPE)
endfunction()

# The include folders of the Qt modules in list `qtList` (QtCore, QtNetwork, ...), from their
# targets; one that this configuration did not look for (Qt Test without the tests) is taken
# beside Qt Core's.
function(_zorva_qt_header_folders qtList out)
    set(folders "")
    foreach(qt IN LISTS ${qtList})
        set(found "")
        if(TARGET ${qt})
            get_target_property(includes ${qt} INTERFACE_INCLUDE_DIRECTORIES)
            foreach(folder IN LISTS includes)
                get_filename_component(name "${folder}" NAME)
                if(name MATCHES "^Qt[A-Za-z0-9]+$" AND IS_DIRECTORY "${folder}")
                    list(APPEND found "${folder}")
                endif()
            endforeach()
        elseif(TARGET Qt6::Core AND qt MATCHES "^Qt6::(.+)$")
            set(name "Qt${CMAKE_MATCH_1}")
            get_target_property(includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
            foreach(folder IN LISTS includes)
                get_filename_component(parent "${folder}" DIRECTORY)
                if(folder MATCHES "/QtCore$" AND IS_DIRECTORY "${parent}/${name}")
                    list(APPEND found "${parent}/${name}")
                endif()
            endforeach()
        endif()
        if(NOT found)
            message(FATAL_ERROR "${qtList}: ${qt} is not a Qt module target with an include "
                "folder of its own.")
        endif()
        list(APPEND folders ${found})
    endforeach()
    set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Every folder that configuration went through, from `dir` down.
function(_zorva_directories dir out)
    set(all ${dir})
    get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirectories)
        _zorva_directories(${sub} more)
        list(APPEND all ${more})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# The sanitizer builds make a hundred test programs; with static modules each carried its own
# copy of every module (a quarter of a gigabyte apiece), so there the modules are shared.
if(ZORVA_SANITIZE OR ZORVA_TSAN)
    set(_zorva_module_default SHARED)
else()
    set(_zorva_module_default STATIC)
endif()
set(ZORVA_MODULE_KIND ${_zorva_module_default} CACHE STRING "STATIC or SHARED module libraries")
set_property(CACHE ZORVA_MODULE_KIND PROPERTY STRINGS STATIC SHARED)

# Unity batches: a target's sources are compiled in path order, at most ZORVA_UNITY_BATCH of them
# in one translation unit, so that the headers they share are parsed and their common templates
# instantiated once per batch. A batch runs on into the next folder: most folders hold one to
# three files, and neighbouring folders share most of their headers. A file that includes itself
# for each SIMD target (Highway's foreach_target), that builds a single-header library's
# implementation (its macros would reach the next file) or has flags of its own is compiled alone.
option(ZORVA_UNITY "Compile sources in unity batches" ON)
set(ZORVA_UNITY_BATCH 8 CACHE STRING "Files per unity batch")
function(zorva_unity_batches target)
    if(NOT ZORVA_UNITY)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(batched "")
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        if(IS_ABSOLUTE ${source})
            set(path ${source})
        else()
            set(path ${target_dir}/${source})
        endif()
        file(STRINGS ${path} self_including REGEX "HWY_TARGET_INCLUDE|^#define [A-Z_]+_IMPLEMENTATION$"
            LIMIT_COUNT 1)
        if(self_including)
            continue()
        endif()
        list(APPEND batched ${path})
    endforeach()
    list(SORT batched)
    file(RELATIVE_PATH group ${PROJECT_SOURCE_DIR} ${target_dir})
    set(count 0)
    foreach(path IN LISTS batched)
        math(EXPR batch "${count} / ${ZORVA_UNITY_BATCH}")
        math(EXPR count "${count} + 1")
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target}
            PROPERTY UNITY_GROUP "${group}/${batch}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# zorva_module(<name> [DEPENDS <public deps>...] [PRIVATE <private deps>...])
# Builds a library from every .cpp under Packages/<name>, except its Tests folder.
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

    add_library(${name} ${ZORVA_MODULE_KIND} ${sources})
    zorva_unity_batches(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Packages)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE zorva_options ${ARG_PRIVATE})
    if(ZORVA_MODULE_KIND STREQUAL "SHARED")
        # Linked on as a static module's are, for the tests that call them directly.
        foreach(dep IN LISTS ARG_PRIVATE)
            target_link_libraries(${name} INTERFACE "$<LINK_ONLY:${dep}>")
        endforeach()
    endif()
    if(name IN_LIST ZORVA_QT_USERS)
        set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    endif()
endfunction()

function(zorva_verify_links)
    _zorva_directories(${PROJECT_SOURCE_DIR} directories)
    foreach(owner IN LISTS ZORVA_MODULES ITEMS App)
        if(owner STREQUAL "App")
            set(home ${PROJECT_SOURCE_DIR}/App)
        else()
            set(home ${PROJECT_SOURCE_DIR}/Packages/${owner})
        endif()
        if(NOT IS_DIRECTORY ${home})
            continue()
        endif()

        # The owner's targets: those made in its folder or below (a module's tests, the
        # program and its launch test).
        set(targets "")
        set(testTargets "")
        foreach(dir IN LISTS directories)
            string(FIND "${dir}/" "${home}/" at)
            if(at EQUAL 0)
                get_property(made DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
                list(APPEND targets ${made})
                string(FIND "${dir}/" "${home}/Tests/" at)
                if(at EQUAL 0)
                    list(APPEND testTargets ${made})
                endif()
            endif()
        endforeach()
        set(built "")
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "UTILITY")
                continue()
            endif()
            set(links "")
            if(NOT type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(links ${target} LINK_LIBRARIES)
                list(APPEND built ${target})
            endif()
            get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
            set(_zorva_test_code OFF)
            if(target IN_LIST testTargets)
                set(_zorva_test_code ON)
            elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(_zorva_test_code ${target} ZORVA_TEST_CODE)
            endif()
            set(_zorva_seen "")
            _zorva_check_reach(${owner} "${links};${ilinks}" "")
        endforeach()

        zorva_owner_files(${home} files)
        unset(ZORVA_QT_HEADERS_${owner})
        unset(ZORVA_QT_TEST_HEADERS_${owner})
        if(DEFINED ZORVA_QT_ALLOWED_${owner})
            _zorva_qt_header_folders(ZORVA_QT_ALLOWED_${owner} ZORVA_QT_HEADERS_${owner})
            _zorva_qt_header_folders(ZORVA_QT_TEST_ALLOWED ZORVA_QT_TEST_HEADERS_${owner})
        endif()
        zorva_check_includes(${owner} "${ZORVA_ALLOWED_${owner}}" ${PROJECT_SOURCE_DIR} "${files}")
        if(NOT built)
            continue()
        endif()
        # The same check at build time, so that an edited include fails the next build.
        set(rules ${PROJECT_BINARY_DIR}/ZorvaBoundaries/${owner}.cmake)
        zorva_write_include_rules(${owner} ${home} ${PROJECT_SOURCE_DIR} ${rules})
        set(stamp ${PROJECT_BINARY_DIR}/ZorvaBoundaries/${owner}.stamp)
        add_custom_command(OUTPUT ${stamp}
            COMMAND ${CMAKE_COMMAND} -DZORVA_RULES=${rules} -DZORVA_STAMP=${stamp}
                -P ${_ZORVA_INCLUDE_CHECK}
            DEPENDS ${files} ${rules} ${_ZORVA_INCLUDE_CHECK}
            COMMENT "Checking the includes of ${owner}"
            VERBATIM)
        add_custom_target(zorva_includes_${owner} DEPENDS ${stamp})
        foreach(target IN LISTS built)
            add_dependencies(${target} zorva_includes_${owner})
        endforeach()
    endforeach()
endfunction()

# A test program's precompiled header: what nearly every one of its files parses.
function(zorva_test_precompile target module)
endfunction()

# Paths for a test's compile definitions, which the test resolves when it runs
# (tests/support/TestPaths.hpp): `path` in the checkout relative to its root, and a program the
# build makes relative to the build tree's root. No absolute path of the checkout goes on a
# compile line, so a clone in another folder hits the compiler cache.
function(zorva_source_relative out path)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    set(${out} "${relative}" PARENT_SCOPE)
endfunction()
function(zorva_built_relative out target)
    set(${out} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>" PARENT_SCOPE)
endfunction()

# zorva_test(<module> <file.cpp>... [KIND <kind>] [LIBS <extra>...] [ENVIRONMENT <var=value>...]
#            [ALONE <suite>...] [ELSEWHERE <suite> <kind>])
# Plain tests join the module's one test program <module>Tests. Tests that need a wrapper (a
# private D-Bus session, a keyring, an X server: the kinds in ZorvaTestSuites.cmake) join the
# module's program of that kind, <module><Kind>Tests. Either way CTest runs each suite as a process
# of its own (through the kind's wrapper); ALONE suites run a process per test, and an ELSEWHERE
# suite runs through another kind's wrapper.
function(zorva_test module)
    cmake_parse_arguments(ARG "" "KIND" "LIBS;ENVIRONMENT;ALONE;ELSEWHERE" ${ARGN})
    set(files ${ARG_UNPARSED_ARGUMENTS})
    if(ARG_KIND)
        if(NOT ARG_KIND IN_LIST ZORVA_KINDS)
            message(FATAL_ERROR "zorva_test: unknown KIND ${ARG_KIND}; kinds: ${ZORVA_KINDS}")
        endif()
        set(target ${module}${ZORVA_KIND_${ARG_KIND}_NAME}Tests)
    else()
        set(target ${module}Tests)
    endif()

    if(NOT TARGET ${target})
        add_executable(${target})
        if(module IN_LIST ZORVA_QT_USERS)
            # A module whose Qt list has no widgets starts its tests without a QApplication, its
            # style and fonts.
            if(DEFINED ZORVA_QT_ALLOWED_${module}
                    AND NOT Qt6::Widgets IN_LIST ZORVA_QT_ALLOWED_${module})
                set(main zorva_test_main_core)
            else()
                set(main zorva_test_main_qt)
            endif()
            target_link_libraries(${target} PRIVATE ${module} zorva_options ${main})
            set_target_properties(${target} PROPERTIES AUTOMOC ON)
        else()
            target_link_libraries(${target} PRIVATE ${module} zorva_options zorva_test_main)
        endif()
        zorva_test_precompile(${target} ${module})
        # Test code is compiled without optimisation: the modules it drives keep theirs, and
        # its own code generation is most of a test file's compile.
        target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
        set_target_properties(${target} PROPERTIES ZORVA_TEST_CODE ON)
        cmake_language(EVAL CODE
            "cmake_language(DEFER CALL zorva_unity_batches [[${target}]])")
        set_property(TARGET ${target} PROPERTY ZORVA_SUITES_ALONE "")
        set_property(TARGET ${target} PROPERTY ZORVA_SUITES_ELSEWHERE "")
        set(environment ${ZORVA_TEST_ENVIRONMENT})
        if(ARG_KIND)
            list(APPEND environment ${ZORVA_KIND_${ARG_KIND}_ENVIRONMENT})
        endif()
        zorva_discover_suites(${target} KIND "${ARG_KIND}"
            ENVIRONMENT ${environment} ${ARG_ENVIRONMENT})
    elseif(ARG_ENVIRONMENT)
        message(FATAL_ERROR "zorva_test: ${target}'s ENVIRONMENT is set by its first zorva_test")
    endif()
    target_sources(${target} PRIVATE ${files})
    if(ARG_LIBS)
        target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    endif()
    if(ARG_ALONE)
        set_property(TARGET ${target} APPEND PROPERTY ZORVA_SUITES_ALONE ${ARG_ALONE})
    endif()
    while(ARG_ELSEWHERE)
        list(POP_FRONT ARG_ELSEWHERE suite kind)
        string(REPLACE ";" "|" wrapper "${ZORVA_KIND_${kind}_WRAPPER}")
        set_property(TARGET ${target} APPEND PROPERTY ZORVA_SUITES_ELSEWHERE "${suite}=${wrapper}")
    endwhile()
endfunction()

# zorva_bench(<name> <file.cpp>... LIBS <libs>...)
function(zorva_bench name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(zorva-bench-${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(zorva-bench-${name} PRIVATE ${ARG_LIBS} zorva_options
        benchmark::benchmark benchmark::benchmark_main)
endfunction()
