# Registers one CTest test per GoogleTest suite of a test program, listed when ctest starts.
# A test process costs a sanitizer start-up each; a suite per process keeps that small while
# ctest still runs suites in parallel and GoogleTest reports every case.
#
# Tests that need a private D-Bus session, a keyring or an X server share one program per module
# and kind; CTest runs each of its suites (or, for the suites named ALONE, each test) through the
# kind's wrapper, so every suite still gets a session, keyring or display of its own.

set(_ZORVA_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZorvaListSuites.cmake)

# The kinds: the program's name suffix, its wrapper and what its environment adds.
set(ZORVA_KINDS bus keyring noSecretService window keyringWindow)
set(ZORVA_KIND_bus_NAME Bus)
set(ZORVA_KIND_bus_WRAPPER dbus-run-session --)
set(ZORVA_KIND_keyring_NAME Keyring)
set(ZORVA_KIND_keyring_WRAPPER ${PROJECT_SOURCE_DIR}/scripts/with-keyring)
set(ZORVA_KIND_noSecretService_NAME NoSecretService)
set(ZORVA_KIND_noSecretService_WRAPPER ${PROJECT_SOURCE_DIR}/scripts/without-secret-service)
set(ZORVA_KIND_window_NAME Window)
set(ZORVA_KIND_window_WRAPPER ${PROJECT_SOURCE_DIR}/scripts/with-xvfb dbus-run-session --)
set(ZORVA_KIND_window_ENVIRONMENT "QT_QPA_PLATFORM=xcb")
set(ZORVA_KIND_keyringWindow_NAME KeyringWindow)
set(ZORVA_KIND_keyringWindow_WRAPPER
    ${PROJECT_SOURCE_DIR}/scripts/with-keyring ${PROJECT_SOURCE_DIR}/scripts/with-xvfb)
set(ZORVA_KIND_keyringWindow_ENVIRONMENT "QT_QPA_PLATFORM=xcb")
# For a suite of a window program (ELSEWHERE): a screen of 1440 by 900 pixels at a scale factor
# of 2, smaller than the window's default and minimum sizes.
set(ZORVA_KIND_scaledWindow_WRAPPER env ZORVA_XVFB_SCREEN=1440x900x24 QT_SCALE_FACTOR=2
    ${PROJECT_SOURCE_DIR}/scripts/with-xvfb dbus-run-session --)
# For a suite of an offscreen program (ELSEWHERE): an offscreen screen of 1440 by 900 pixels
# instead of the platform's 800 by 600, on a private session bus.
set(ZORVA_KIND_wideScreen_WRAPPER
    env QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen-1440x900.json
    dbus-run-session --)

# zorva_discover_suites(<target> [TIMEOUT <s>] [ENVIRONMENT <var=value>...] [KIND <kind>])
# Suites named in the target's ZORVA_SUITES_ALONE property run one process per test; a suite
# named in ZORVA_SUITES_KIND_<suite> runs through that kind's wrapper instead of the target's.
function(zorva_discover_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT;KIND" "ENVIRONMENT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    set(wrapper "")
    if(ARG_KIND)
        set(wrapper ${ZORVA_KIND_${ARG_KIND}_WRAPPER})
    endif()
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(ZORVA_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(ZORVA_SUITES_PREFIX [==[${target}]==])
set(ZORVA_SUITES_TIMEOUT ${ARG_TIMEOUT})
set(ZORVA_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
set(ZORVA_SUITES_WRAPPER [==[${wrapper}]==])
set(ZORVA_SUITES_ALONE [==[$<TARGET_PROPERTY:${target},ZORVA_SUITES_ALONE>]==])
set(ZORVA_SUITES_ELSEWHERE [==[$<TARGET_PROPERTY:${target},ZORVA_SUITES_ELSEWHERE>]==])
include([==[${_ZORVA_SUITES_SCRIPT}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
