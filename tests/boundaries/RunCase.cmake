# One case of the module boundary checks: copies the fixture project, breaks one rule in the
# copy (or none) and expects configuring, or a later build, to fail with the rule's message.
#   cmake -DZORVA_SOURCE_DIR=<top> -DZORVA_WORK_DIR=<scratch> -DZORVA_CASE=<name>
#         -DZORVA_GENERATOR=<generator> -DZORVA_MAKE_PROGRAM=<tool> -DZORVA_CXX_COMPILER=<c++>
#         -P RunCase.cmake

cmake_policy(VERSION 3.25)

set(project ${ZORVA_WORK_DIR}/project)
set(build ${ZORVA_WORK_DIR}/build)
set(agents ${project}/Packages/ZorvaAgents)
set(app ${project}/Packages/ZorvaApp)
file(REMOVE_RECURSE ${ZORVA_WORK_DIR})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/fixture/ DESTINATION ${project})

function(run step)
    if(step STREQUAL "configure")
        set(command ${CMAKE_COMMAND} -S ${project} -B ${build} -G ${ZORVA_GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${ZORVA_MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${ZORVA_CXX_COMPILER}
            -DZORVA_SOURCE_DIR=${ZORVA_SOURCE_DIR})
    elseif(step STREQUAL "probe")
        set(command ${build}/Packages/ZorvaApp/ZorvaAppTests)
    else()
        set(command ${CMAKE_COMMAND} --build ${build})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    set(result ${result} PARENT_SCOPE)
    set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_success step)
    run(${step})
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ZORVA_CASE}: ${step} failed:\n${output}")
    endif()
endfunction()

# The arguments after `step` join into a regular expression the failure's output must match;
# one after WITHOUT is an expression it must not match.
function(expect_failure step)
    set(pattern "")
    set(absent "")
    set(into pattern)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last})
        if(ARGV${i} STREQUAL "WITHOUT")
            set(into absent)
        else()
            string(APPEND ${into} "${ARGV${i}}")
        endif()
    endforeach()
    run(${step})
    if(result EQUAL 0)
        message(FATAL_ERROR "${ZORVA_CASE}: ${step} succeeded, expected it to fail with "
            "\"${pattern}\":\n${output}")
    endif()
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    if(NOT flat MATCHES "${pattern}")
        message(FATAL_ERROR "${ZORVA_CASE}: ${step} failed without \"${pattern}\":\n${output}")
    endif()
    if(NOT absent STREQUAL "" AND flat MATCHES "${absent}")
        message(FATAL_ERROR "${ZORVA_CASE}: ${step} failed with \"${absent}\" too:\n${output}")
    endif()
endfunction()

# Appends the arguments after `file` to that file of the project.
function(append file)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last})
        file(APPEND ${project}/${file} "${ARGV${i}}")
    endforeach()
endfunction()

# Adds `addition` to `file` of a configured and built project, expects the build to fail with
# the arguments after it joined into one expression, and restores the file.
function(expect_build_refuses file addition)
    set(pattern "")
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 2 ${last})
        string(APPEND pattern "${ARGV${i}}")
    endforeach()
    file(READ ${project}/${file} original)
    file(WRITE ${project}/${file} "${original}${addition}")
    expect_failure(build "${pattern}")
    file(WRITE ${project}/${file} "${original}")
endfunction()

set(storeInclude "#include \"ZorvaPersistence/Store/Store.hpp\"\n")
set(refusedForAgents "ZorvaAgents may include only its own headers and those of: ZorvaCore\\.")
string(CONCAT qtMessage "ZorvaApp may include only the Qt headers of: Qt6::Core "
    "\\(its tests also Qt6::Test\\)\\.")
string(CONCAT floorsMessage "A ZorvaApp folder may include only its own headers and those of "
    "folders on lower floors \\(ZORVA_FLOORS_ZorvaApp\\)\\.")
string(CONCAT internalsMessage "folder may not include another folder's Support/ or "
    "\\*Access\\.hpp headers; move what several folders use to Shared/\\.")

if(ZORVA_CASE STREQUAL "clean")
    expect_success(configure)
    expect_success(build)
elseif(ZORVA_CASE STREQUAL "coreTestMain")
    # A module whose Qt list has no widgets gets the Qt Core test main (the widget one would
    # break its Qt list).
    expect_success(configure)
    expect_success(build)
    expect_success(probe)
elseif(ZORVA_CASE STREQUAL "directLink")
    file(APPEND ${agents}/CMakeLists.txt
        "target_link_libraries(ZorvaAgents PRIVATE ZorvaPersistence)\n")
    expect_failure(configure "ZorvaAgents may not depend on ZorvaPersistence; allowed: ZorvaCore")
elseif(ZORVA_CASE STREQUAL "linkThroughInterface")
    file(APPEND ${agents}/CMakeLists.txt
        "add_library(agent_store INTERFACE)\n"
        "target_link_libraries(agent_store INTERFACE ZorvaPersistence)\n"
        "target_link_libraries(ZorvaAgents PRIVATE agent_store)\n")
    expect_failure(configure
        "ZorvaAgents may not depend on ZorvaPersistence \\(through agent_store\\)")
elseif(ZORVA_CASE STREQUAL "linkThroughNestedInterfaces")
    # Declared in the top folder, after the module, and linked from there.
    file(APPEND ${project}/CMakeLists.txt
        "add_library(agent_store INTERFACE)\n"
        "target_link_libraries(agent_store INTERFACE $<$<CONFIG:Debug>:ZorvaPersistence>)\n"
        "add_library(agent_access INTERFACE)\n"
        "target_link_libraries(agent_access INTERFACE agent_store)\n"
        "add_library(Agents::access ALIAS agent_access)\n"
        "target_link_libraries(ZorvaAgents PUBLIC Agents::access)\n")
    expect_failure(configure "ZorvaAgents may not depend on ZorvaPersistence "
        "\\(through Agents::access -> agent_store\\)")
elseif(ZORVA_CASE STREQUAL "qtThroughInterface")
    file(APPEND ${agents}/CMakeLists.txt
        "add_library(agent_widgets INTERFACE)\n"
        "target_link_libraries(agent_widgets INTERFACE Qt6::Widgets)\n"
        "target_link_libraries(ZorvaAgents PRIVATE agent_widgets)\n")
    expect_failure(configure "ZorvaAgents may not use Qt \\(Qt6::Widgets\\) \\(through agent_widgets\\)")
elseif(ZORVA_CASE STREQUAL "testProgramLink")
    file(APPEND ${agents}/CMakeLists.txt
        "target_link_libraries(AgentProbe PRIVATE ZorvaPersistence)\n")
    expect_failure(configure "ZorvaAgents may not depend on ZorvaPersistence")
elseif(ZORVA_CASE STREQUAL "includeInSource")
    file(WRITE ${agents}/Agent/Planner.cpp "#include \"ZorvaAgents/Agent/Agent.hpp\"\n${storeInclude}")
    expect_failure(configure "${refusedForAgents} Packages/ZorvaAgents/Agent/Planner.cpp: "
        "#include \"ZorvaPersistence/Store/Store.hpp\"")
elseif(ZORVA_CASE STREQUAL "includeInHeader")
    file(WRITE ${agents}/Agent/Planner.hpp
        "#pragma once\n  #  include <ZorvaPersistence/Store/Store.hpp>\n")
    expect_failure(configure "${refusedForAgents} Packages/ZorvaAgents/Agent/Planner.hpp: "
        "# include <ZorvaPersistence/Store/Store.hpp>")
elseif(ZORVA_CASE STREQUAL "includeInTests")
    file(APPEND ${agents}/Tests/AgentProbe.cpp ${storeInclude})
    expect_failure(configure "${refusedForAgents} Packages/ZorvaAgents/Tests/AgentProbe.cpp")
elseif(ZORVA_CASE STREQUAL "includeInTheCore")
    file(APPEND ${project}/Packages/ZorvaCore/Base/Core.cpp
        "#include \"ZorvaAgents/Agent/Agent.hpp\"\n")
    expect_failure(configure "ZorvaCore may include only its own headers and those of: none\\. "
        "Packages/ZorvaCore/Base/Core.cpp")
elseif(ZORVA_CASE STREQUAL "includeEditedAfterConfigure")
    # The compiler alone would accept the include: every module exports the whole root.
    expect_success(configure)
    expect_success(build)
    file(READ ${agents}/Agent/Agent.cpp original)
    file(WRITE ${agents}/Agent/Agent.cpp "${original}${storeInclude}")
    expect_failure(build "${refusedForAgents} Packages/ZorvaAgents/Agent/Agent.cpp")
    expect_failure(build "${refusedForAgents}")
    file(WRITE ${agents}/Agent/Agent.cpp "${original}")
    expect_success(build)
elseif(ZORVA_CASE STREQUAL "qtModuleRefused")
    append(Packages/ZorvaApp/CMakeLists.txt
        "add_library(app_images INTERFACE)\n"
        "target_link_libraries(app_images INTERFACE Qt6::Gui)\n"
        "target_link_libraries(ZorvaApp PRIVATE app_images)\n")
    expect_failure(configure
        "ZorvaApp may not use Qt module Qt6::Gui \\(through app_images\\); its Qt: Qt6::Core")
elseif(ZORVA_CASE STREQUAL "qtTestLinkRefused")
    # Qt's test library is for the tests alone.
    append(Packages/ZorvaApp/CMakeLists.txt "target_link_libraries(ZorvaApp PRIVATE Qt6::Test)\n")
    expect_failure(configure "ZorvaApp may not use Qt module Qt6::Test; its Qt: Qt6::Core")
elseif(ZORVA_CASE STREQUAL "qtModuleInTestsRefused")
    append(Packages/ZorvaApp/CMakeLists.txt
        "target_link_libraries(ZorvaAppTests PRIVATE Qt::Widgets)\n")
    expect_failure(configure "ZorvaApp may not use Qt module Qt::Widgets; its Qt: Qt6::Core")
elseif(ZORVA_CASE STREQUAL "qtHeaderRefused")
    # Every spelling of a header outside Qt Core; Qt Core's own (Jobs/Runner.cpp) stay.
    append(Packages/ZorvaApp/Lab/Lab.cpp
        "#include <QImage>\n#include <QtGui/QImage>\n#include <qimage.h>\n#include <QtWidgets>\n")
    expect_failure(configure "${qtMessage} Packages/ZorvaApp/Lab/Lab.cpp: #include <QImage> "
        "Packages/ZorvaApp/Lab/Lab.cpp: #include <QtGui/QImage> "
        "Packages/ZorvaApp/Lab/Lab.cpp: #include <qimage.h> "
        "Packages/ZorvaApp/Lab/Lab.cpp: #include <QtWidgets>" WITHOUT "Runner\\.cpp")
elseif(ZORVA_CASE STREQUAL "qtTestHeaderRefused")
    append(Packages/ZorvaApp/Chat/Chat.cpp "#include <QSignalSpy>\n")
    expect_failure(configure "${qtMessage} Packages/ZorvaApp/Chat/Chat.cpp: #include <QSignalSpy>")
elseif(ZORVA_CASE STREQUAL "qtHeaderInTestsRefused")
    append(Packages/ZorvaApp/Tests/AppProbe.cpp "#include <QWidget>\n")
    expect_failure(configure
        "${qtMessage} Packages/ZorvaApp/Tests/AppProbe.cpp: #include <QWidget>")
elseif(ZORVA_CASE STREQUAL "floorBackUp")
    append(Packages/ZorvaApp/Jobs/Runner.cpp "#include \"ZorvaApp/Chat/Chat.hpp\"\n")
    expect_failure(configure "${floorsMessage} Packages/ZorvaApp/Jobs/Runner.cpp: "
        "#include \"ZorvaApp/Chat/Chat.hpp\" \\(Jobs, floor 1, includes Chat, floor 2\\)")
elseif(ZORVA_CASE STREQUAL "floorSideways")
    append(Packages/ZorvaApp/Chat/Chat.cpp "#include \"ZorvaApp/Lock/Lock.hpp\"\n")
    expect_failure(configure "${floorsMessage} Packages/ZorvaApp/Chat/Chat.cpp: "
        "#include \"ZorvaApp/Lock/Lock.hpp\" \\(Chat, floor 2, includes Lock, floor 2\\)")
elseif(ZORVA_CASE STREQUAL "floorNestedFolder")
    # Lab/Facts is a folder of its own above Lab, which holds the rest of Lab/.
    append(Packages/ZorvaApp/Lab/Lab.cpp "#include \"ZorvaApp/Lab/Facts/Facts.hpp\"\n")
    expect_failure(configure "${floorsMessage} Packages/ZorvaApp/Lab/Lab.cpp: "
        "#include \"ZorvaApp/Lab/Facts/Facts.hpp\" "
        "\\(Lab, floor 3, includes Lab/Facts, floor 4\\)")
elseif(ZORVA_CASE STREQUAL "floorBackUpAfterConfigure")
    expect_success(configure)
    expect_success(build)
    expect_build_refuses(Packages/ZorvaApp/Lock/Lock.hpp "#include \"ZorvaApp/Lab/Lab.hpp\"\n"
        "${floorsMessage} Packages/ZorvaApp/Lock/Lock.hpp: "
        "#include \"ZorvaApp/Lab/Lab.hpp\" \\(Lock, floor 2, includes Lab, floor 3\\)")
    expect_success(build)
elseif(ZORVA_CASE STREQUAL "rulesAfterConfigure")
    # The build checks every rule again, from the rules configuring wrote out.
    expect_success(configure)
    expect_success(build)
    set(lab Packages/ZorvaApp/Lab/Lab.cpp)
    expect_build_refuses(${lab} "#include <QImage>\n"
        "${qtMessage} ${lab}: #include <QImage>")
    expect_build_refuses(${lab} "#include \"ZorvaApp/Composition/Root.hpp\"\n"
        "folders ZORVA_INCLUDE_ONLY_FROM names for them: "
        "${lab}: #include \"ZorvaApp/Composition/Root.hpp\"")
    expect_build_refuses(${lab} "#include \"ZorvaApp/Chat/ChatAccess.hpp\"\n"
        "A ZorvaApp ${internalsMessage} ${lab}: #include \"ZorvaApp/Chat/ChatAccess.hpp\"")
    file(WRITE ${app}/Misc/Stray.hpp "#pragma once\n")
    expect_failure(build "these files are in a folder on none of them\\. "
        "Packages/ZorvaApp/Misc/Stray.hpp")
    file(REMOVE_RECURSE ${app}/Misc)
    expect_success(build)
elseif(ZORVA_CASE STREQUAL "floorUnknown")
    file(WRITE ${app}/Misc/Stray.hpp "#pragma once\n")
    file(WRITE ${app}/Loose.hpp "#pragma once\n")
    append(Packages/ZorvaApp/Lab/Lab.cpp "#include \"ZorvaApp/Misc/Stray.hpp\"\n")
    expect_failure(configure "${floorsMessage} Packages/ZorvaApp/Lab/Lab.cpp: "
        "#include \"ZorvaApp/Misc/Stray.hpp\" \\(Lab includes a folder on no floor\\) "
        "ZorvaApp has floors \\(ZORVA_FLOORS_ZorvaApp\\); these files are in a folder on none "
        "of them\\. Packages/ZorvaApp/Loose.hpp Packages/ZorvaApp/Misc/Stray.hpp")
elseif(ZORVA_CASE STREQUAL "restrictedInclude")
    append(Packages/ZorvaApp/Lab/Facts/Facts.hpp "#include \"ZorvaApp/Composition/Root.hpp\"\n")
    expect_failure(configure "These folders may be included only from themselves and the "
        "folders ZORVA_INCLUDE_ONLY_FROM names for them: Packages/ZorvaApp/Lab/Facts/Facts.hpp: "
        "#include \"ZorvaApp/Composition/Root.hpp\" \\(ZorvaApp/Composition\\)")
elseif(ZORVA_CASE STREQUAL "internalsRefused")
    append(Packages/ZorvaApp/Lab/Lab.cpp "#include \"ZorvaApp/Chat/ChatAccess.hpp\"\n"
        "#include \"ZorvaApp/Chat/Support/Replies.hpp\"\n")
    expect_failure(configure "A ZorvaApp ${internalsMessage} "
        "Packages/ZorvaApp/Lab/Lab.cpp: #include \"ZorvaApp/Chat/ChatAccess.hpp\" "
        "Packages/ZorvaApp/Lab/Lab.cpp: #include \"ZorvaApp/Chat/Support/Replies.hpp\"")
elseif(ZORVA_CASE STREQUAL "uiFolderInternals")
    append(Packages/ZorvaUI/Shell/Window.hpp "#include \"ZorvaUI/Chat/Support/ChatLines.hpp\"\n")
    expect_failure(configure "A ZorvaUI ${internalsMessage} "
        "Packages/ZorvaUI/Shell/Window.hpp: #include \"ZorvaUI/Chat/Support/ChatLines.hpp\"")
else()
    message(FATAL_ERROR "unknown case ${ZORVA_CASE}")
endif()
