# Every module exports the whole Packages/ include root, so the compiler alone would let a
# module include any other module's headers. This check refuses, in every C++ file of an owner
# (a module with its tests, or App):
# - an `#include "Zorva<X>/..."` (or <Zorva<X>/...>) of a module outside the owner's allowed set;
# - in a module with a Qt list (ZORVA_QT_ALLOWED_<module>), a Qt header (<QObject>,
#   <QtCore/qobject.h>, <qobject.h>) that is not in the include folder of a Qt module on it (or,
#   in its tests, on ZORVA_QT_TEST_ALLOWED);
# - in a module with floors (ZORVA_FLOORS_<module>), an include of its own header from a folder
#   to another folder on the same or a higher floor, and a file in a folder on no floor;
# - an include of a folder that ZORVA_INCLUDE_ONLY_FROM keeps to some folders, from any other.
#
# Inside ZorvaUI, and inside every module with floors, each folder also keeps its internals to
# itself: a file includes no other folder's `Support/` headers or `*Access.hpp` friend headers
# (what several folders use lives in Shared/, reusable controls in ZorvaDesign). The tests may
# reach internals, and they stand on no floor.
#
# ZorvaModules.cmake includes this file and runs the check while configuring; each owner's check
# target runs it again as a script, on the rules configuring wrote out, whenever one of the
# owner's files changes:
#   cmake -DZORVA_RULES=<file of zorva_write_include_rules> -DZORVA_STAMP=<file>
#         -P ZorvaIncludeCheck.cmake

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

# The declared folder that holds module-relative folder `dir`: the longest declared prefix, by
# whole folder names, or "" for a folder on no floor. Answers are kept for the next file.
macro(_zorva_floor_folder dir out)
    if(DEFINED "_zorva_folder_of_${dir}")
        set(${out} "${_zorva_folder_of_${dir}}")
    else()
        set(_zorva_at "${dir}")
        set(${out} "")
        while(NOT _zorva_at STREQUAL "")
            if(DEFINED "_zorva_floor_${_zorva_at}")
                set(${out} "${_zorva_at}")
                break()
            endif()
            get_filename_component(_zorva_at "${_zorva_at}" DIRECTORY)
        endwhile()
        set("_zorva_folder_of_${dir}" "${${out}}")
    endif()
endmacro()

# Fails with every refused include in `files` of `owner` (a module or App), named relative to
# `root`. `allowed` lists the modules it may include besides itself. The owner's Qt lists and
# the include folders of their modules (ZORVA_QT_HEADERS_<owner>, and for its tests
# ZORVA_QT_TEST_HEADERS_<owner>), its floors and ZORVA_INCLUDE_ONLY_FROM are read from the
# caller's variables.
function(zorva_check_includes owner allowed root files)
    set(start "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    set(zorvaPattern "${start}(Zorva[A-Za-z0-9_]*)/([^\">]*)")
    set(qtPattern "${start}(Qt[A-Za-z0-9]*/[^\">]+|Q[A-Za-z0-9_]*|q[a-z0-9_]+\\.h)[\">]")
    set(linePattern "${zorvaPattern}")
    set(qtChecked OFF)
    if(DEFINED ZORVA_QT_HEADERS_${owner})
        set(qtChecked ON)
        set(linePattern "${start}(Zorva|Q|q)")
    endif()

    # Floors, bottom first: "A|B" puts two folders on one floor.
    set(floored OFF)
    set(floor 0)
    foreach(entry IN LISTS ZORVA_FLOORS_${owner})
        set(floored ON)
        math(EXPR floor "${floor} + 1")
        string(REPLACE "|" ";" names "${entry}")
        foreach(name IN LISTS names)
            if(DEFINED "_zorva_floor_${name}")
                message(FATAL_ERROR "ZORVA_FLOORS_${owner} names ${name} twice.")
            endif()
            set("_zorva_floor_${name}" ${floor})
        endforeach()
    endforeach()

    # Folders only some folders may include: "<included folder>=<folder>|<folder>...", the
    # included folder as an include names it (ZorvaApp/Composition), the others from the root.
    set(restricted "")
    foreach(entry IN LISTS ZORVA_INCLUDE_ONLY_FROM)
        if(NOT entry MATCHES "^([A-Za-z0-9_/]+)=(.+)$")
            message(FATAL_ERROR
                "ZORVA_INCLUDE_ONLY_FROM: \"${entry}\" is not <folder>=<folder>|<folder>...")
        endif()
        list(APPEND restricted "${CMAKE_MATCH_1}")
        string(REPLACE "|" ";" "_zorva_includers_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endforeach()
    string(REPLACE ";" "|" restrictedPattern "(${restricted})/")

    set(refused "")
    set(internals "")
    set(qtRefused "")
    set(upward "")
    set(unfloored "")
    set(outside "")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH shown "${root}" "${file}")
        # The file's folder in its module, for the folder rules; none for tests and for App.
        set(folder "")
        set(inModule "")
        set(qtFolders ZORVA_QT_HEADERS_${owner})
        set(qtSide module)
        if(shown MATCHES "^Packages/${owner}/(.*)$")
            set(inModule "${CMAKE_MATCH_1}")
        endif()
        if(inModule MATCHES "^Tests/")
            set(qtFolders ZORVA_QT_HEADERS_${owner} ZORVA_QT_TEST_HEADERS_${owner})
            set(qtSide tests)
        elseif(NOT inModule STREQUAL "")
            if(floored)
                get_filename_component(dir "${inModule}" DIRECTORY)
                _zorva_floor_folder("${dir}" folder)
                if(folder STREQUAL "")
                    string(APPEND unfloored "\n  ${shown}")
                endif()
            elseif(owner STREQUAL "ZorvaUI" AND inModule MATCHES "^([A-Za-z0-9_]+)/")
                set(folder "${CMAKE_MATCH_1}")
            endif()
        endif()

        file(STRINGS "${file}" lines REGEX "${linePattern}")
        if(restricted AND lines MATCHES "${restrictedPattern}")
            foreach(line IN LISTS lines)
                if(NOT line MATCHES "${start}${restrictedPattern}")
                    continue()
                endif()
                set(kept "${CMAKE_MATCH_1}")
                set(admitted OFF)
                foreach(includer IN LISTS "_zorva_includers_${kept}" ITEMS "Packages/${kept}")
                    string(FIND "${shown}" "${includer}/" at)
                    if(at EQUAL 0)
                        set(admitted ON)
                    endif()
                endforeach()
                if(NOT admitted)
                    string(STRIP "${line}" stripped)
                    string(APPEND outside "\n  ${shown}: ${stripped} (${kept})")
                endif()
            endforeach()
        endif()
        foreach(line IN LISTS lines)
            if(line MATCHES "${zorvaPattern}")
                if(NOT CMAKE_MATCH_1 STREQUAL owner)
                    if(NOT CMAKE_MATCH_1 IN_LIST allowed)
                        string(STRIP "${line}" stripped)
                        string(APPEND refused "\n  ${shown}: ${stripped}")
                    endif()
                elseif(NOT folder STREQUAL "")
                    set(rest "${CMAKE_MATCH_2}")
                    if(floored)
                        get_filename_component(dir "${rest}" DIRECTORY)
                        if(DEFINED "_zorva_folder_of_${dir}")
                            set(included "${_zorva_folder_of_${dir}}")
                        else()
                            _zorva_floor_folder("${dir}" included)
                        endif()
                    elseif(rest MATCHES "^([^/]+)/")
                        set(included "${CMAKE_MATCH_1}")
                    else()
                        set(included "")
                    endif()
                    if(NOT included STREQUAL folder)
                        if(rest MATCHES "(^|/)Support/|Access\\.hpp$")
                            string(STRIP "${line}" stripped)
                            string(APPEND internals "\n  ${shown}: ${stripped}")
                        endif()
                        if(floored)
                            set(own "${_zorva_floor_${folder}}")
                            set(its "${_zorva_floor_${included}}")
                            if(included STREQUAL "")
                                string(STRIP "${line}" stripped)
                                string(APPEND upward "\n  ${shown}: ${stripped} "
                                    "(${folder} includes a folder on no floor)")
                            elseif(NOT its LESS own)
                                string(STRIP "${line}" stripped)
                                string(APPEND upward "\n  ${shown}: ${stripped} (${folder}, "
                                    "floor ${own}, includes ${included}, floor ${its})")
                            endif()
                        endif()
                    endif()
                endif()
            elseif(qtChecked AND line MATCHES "${qtPattern}")
                # Answers are kept per header and list of folders.
                set(header "${CMAKE_MATCH_1}")
                set(known "_zorva_qt_${qtSide}_${header}")
                if(NOT DEFINED "${known}")
                    set(found OFF)
                    foreach(qtFolder IN LISTS ${qtFolders})
                        get_filename_component(qtModule "${qtFolder}" NAME)
                        if(header MATCHES "^${qtModule}/(.+)$")
                            set(path "${qtFolder}/${CMAKE_MATCH_1}")
                        elseif(NOT header MATCHES "/")
                            set(path "${qtFolder}/${header}")
                        else()
                            continue()
                        endif()
                        if(EXISTS "${path}")
                            set(found ON)
                            break()
                        endif()
                    endforeach()
                    set("${known}" ${found})
                endif()
                if(NOT "${${known}}")
                    string(STRIP "${line}" stripped)
                    string(APPEND qtRefused "\n  ${shown}: ${stripped}")
                endif()
            endif()
        endforeach()
    endforeach()

    set(problems "")
    if(refused)
        if(allowed)
            string(REPLACE ";" ", " shownAllowed "${allowed}")
        else()
            set(shownAllowed "none")
        endif()
        string(APPEND problems
            "${owner} may include only its own headers and those of: ${shownAllowed}.${refused}\n")
    endif()
    if(qtRefused)
        string(REPLACE ";" ", " shownQt "${ZORVA_QT_ALLOWED_${owner}}")
        string(REPLACE ";" ", " shownTestQt "${ZORVA_QT_TEST_ALLOWED}")
        string(APPEND problems "${owner} may include only the Qt headers of: ${shownQt} "
            "(its tests also ${shownTestQt}).${qtRefused}\n")
    endif()
    if(outside)
        string(APPEND problems "These folders may be included only from themselves and the "
            "folders ZORVA_INCLUDE_ONLY_FROM names for them:${outside}\n")
    endif()
    if(internals)
        string(APPEND problems
            "A ${owner} folder may not include another folder's Support/ or *Access.hpp headers; "
            "move what several folders use to Shared/.${internals}\n")
    endif()
    if(upward)
        string(APPEND problems
            "A ${owner} folder may include only its own headers and those of folders on lower "
            "floors (ZORVA_FLOORS_${owner}).${upward}\n")
    endif()
    if(unfloored)
        string(APPEND problems
            "${owner} has floors (ZORVA_FLOORS_${owner}); these files are in a folder on none of "
            "them.${unfloored}\n")
    endif()
    if(problems)
        message(FATAL_ERROR "${problems}")
    endif()
endfunction()

# Writes what zorva_check_includes reads for `owner` to `rules`, for the check in script mode;
# the file is rewritten only when a rule changed.
function(zorva_write_include_rules owner dir root rules)
    set(content "")
    foreach(name IN ITEMS ZORVA_ALLOWED_${owner} ZORVA_QT_ALLOWED_${owner}
            ZORVA_QT_HEADERS_${owner} ZORVA_QT_TEST_ALLOWED ZORVA_QT_TEST_HEADERS_${owner}
            ZORVA_FLOORS_${owner} ZORVA_INCLUDE_ONLY_FROM)
        if(DEFINED ${name})
            string(APPEND content "set(${name} [==[${${name}}]==])\n")
        endif()
    endforeach()
    string(APPEND content "set(ZORVA_OWNER [==[${owner}]==])\n"
        "set(ZORVA_DIR [==[${dir}]==])\nset(ZORVA_ROOT [==[${root}]==])\n")
    set(old "")
    if(EXISTS "${rules}")
        file(READ "${rules}" old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE "${rules}" "${content}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    include("${ZORVA_RULES}")
    zorva_owner_files("${ZORVA_DIR}" files)
    zorva_check_includes("${ZORVA_OWNER}" "${ZORVA_ALLOWED_${ZORVA_OWNER}}" "${ZORVA_ROOT}"
        "${files}")
    file(TOUCH "${ZORVA_STAMP}")
endif()
