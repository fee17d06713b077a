# One case of the module boundary checks: copies the fixture project, breaks one rule in the
# copy (or none) and expects configuring, or a later build, to fail with the rule's message.
#   cmake -DZORVA_SOURCE_DIR=<top> -DZORVA_WORK_DIR=<scratch> -DZORVA_CASE=<name>
#         -DZORVA_GENERATOR=<generator> -DZORVA_MAKE_PROGRAM=<tool> -DZORVA_CXX_COMPILER=<c++>
#         -P RunCase.cmake

set(project ${ZORVA_WORK_DIR}/project)
set(build ${ZORVA_WORK_DIR}/build)
set(agents ${project}/Packages/ZorvaAgents)
file(REMOVE_RECURSE ${ZORVA_WORK_DIR})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/fixture/ DESTINATION ${project})

function(run step)
    if(step STREQUAL "configure")
        set(command ${CMAKE_COMMAND} -S ${project} -B ${build} -G ${ZORVA_GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${ZORVA_MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${ZORVA_CXX_COMPILER}
            -DZORVA_SOURCE_DIR=${ZORVA_SOURCE_DIR})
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

# `pattern` is a regular expression the failure's output must match.
function(expect_failure step pattern)
    run(${step})
    if(result EQUAL 0)
        message(FATAL_ERROR "${ZORVA_CASE}: ${step} succeeded, expected it to fail with "
            "\"${pattern}\":\n${output}")
    endif()
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    if(NOT flat MATCHES "${pattern}")
        message(FATAL_ERROR "${ZORVA_CASE}: ${step} failed without \"${pattern}\":\n${output}")
    endif()
endfunction()

set(storeInclude "#include \"ZorvaPersistence/Store/Store.hpp\"\n")
set(refusedForAgents "ZorvaAgents may include only its own headers and those of: ZorvaCore\\.")

if(ZORVA_CASE STREQUAL "clean")
    expect_success(configure)
    expect_success(build)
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
else()
    message(FATAL_ERROR "unknown case ${ZORVA_CASE}")
endif()
