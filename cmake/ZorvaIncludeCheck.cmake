# Every module exports the whole Packages/ include root, so the compiler alone would let a
# module include any other module's headers. This check refuses an `#include "Zorva<X>/..."`
# (or <Zorva<X>/...>) of a module outside the including module's allowed set.
#
# Inside ZorvaUI the check also keeps each feature folder's internals to itself: a file under
# Packages/ZorvaUI/<Folder>/ includes no other folder's `Support/` headers or `*Access.hpp`
# friend headers (what several folders use lives in Shared/, reusable controls in ZorvaDesign).
# The tests may reach internals.
#
# ZorvaModules.cmake includes this file and runs the check while configuring; each module's
# check target runs it again as a script whenever one of the module's files changes:
#   cmake -DZORVA_OWNER=<owner> -DZORVA_ALLOWED=<module>,... -DZORVA_ROOT=<top folder>
#         -DZORVA_DIR=<owner's folder> -DZORVA_STAMP=<file> -P ZorvaIncludeCheck.cmake

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_policy(VERSION 3.25)
endif()

# The C++ files of one owner, sources, headers and tests alike. While configuring, a new file
# makes the build configure again.
function(zorva_owner_files dir out)
    set(options "")
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        set(options CONFIGURE_DEPENDS)
    endif()
    file(GLOB_RECURSE files ${options} "${dir}/*.cpp" "${dir}/*.hpp" "${dir}/*.h")
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# Fails with every refused include in `files` of `owner` (a module or App), named relative to
# `root`. `allowed` lists the modules it may include besides itself.
function(zorva_check_includes owner allowed root files)
    set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<](Zorva[A-Za-z0-9_]*)/")
    set(refused "")
    set(folderPattern "^[ \t]*#[ \t]*include[ \t]*[\"<]ZorvaUI/([A-Za-z0-9_]+)/([^\">]*)")
    set(internals "")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "${pattern}")
        file(RELATIVE_PATH shown "${root}" "${file}")
        set(folder "")
        if(owner STREQUAL "ZorvaUI" AND shown MATCHES "^Packages/ZorvaUI/([A-Za-z0-9_]+)/")
            set(folder "${CMAKE_MATCH_1}")
        endif()
        foreach(line IN LISTS lines)
            string(REGEX MATCH "${pattern}" match "${line}")
            set(module "${CMAKE_MATCH_1}")
            string(STRIP "${line}" stripped)
            if(folder AND NOT folder STREQUAL "Tests" AND line MATCHES "${folderPattern}")
                set(included "${CMAKE_MATCH_1}")
                set(rest "${CMAKE_MATCH_2}")
                if(NOT included STREQUAL folder AND
                        (rest MATCHES "(^|/)Support/" OR rest MATCHES "Access\\.hpp$"))
                    string(APPEND internals "\n  ${shown}: ${stripped}")
                endif()
            endif()
            if(module STREQUAL owner OR module IN_LIST allowed)
                continue()
            endif()
            string(APPEND refused "\n  ${shown}: ${stripped}")
        endforeach()
    endforeach()
    if(internals)
        message(FATAL_ERROR
            "A ZorvaUI folder may not include another folder's Support/ or *Access.hpp headers; "
            "move what several folders use to Shared/.${internals}")
    endif()
    if(refused)
        if(allowed)
            string(REPLACE ";" ", " shownAllowed "${allowed}")
        else()
            set(shownAllowed "none")
        endif()
        message(FATAL_ERROR
            "${owner} may include only its own headers and those of: ${shownAllowed}.${refused}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    string(REPLACE "," ";" allowed "${ZORVA_ALLOWED}")
    zorva_owner_files("${ZORVA_DIR}" files)
    zorva_check_includes("${ZORVA_OWNER}" "${allowed}" "${ZORVA_ROOT}" "${files}")
    file(TOUCH "${ZORVA_STAMP}")
endif()
