/*
 * Assembles a fixed explanation for the user in which the device noun is the one part filled in
 * from elsewhere.
 */
#include "ZorvaAgents/ToolRuntime/ToolDefaults.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::agents {

std::string CodeExecutionPolicy::explanation() {
    std::string text = "TEVK Zorva does not run arbitrary code. Agents may not download and "
                       "execute code, start processes or open a shell on this ";
    text += core::DeviceName::noun;
    // The tool names and table operations are plain text here, so a change to either evaluator has
    // to be carried over by hand.
    text += ", because an agent that could would be able to act outside what you approved. Two "
            "limited evaluators are provided instead: “calculator” evaluates arithmetic "
            "expressions with a fixed grammar and a fixed function list, and “data_transform” "
            "applies a fixed set of table operations (select, filter, sort, group, aggregate) to "
            "CSV or JSON text. Neither can read files, reach the network or define new behaviour.";
    return text;
}

} // namespace zorva::agents
