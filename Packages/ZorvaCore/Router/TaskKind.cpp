/*
 * Gives each task kind the label shown to the user. The stored names are separate, in EnumTraits,
 * so a label can be reworded without touching saved data.
 */
#include "ZorvaCore/Router/TaskKind.hpp"

namespace zorva::core {

std::string_view title(TaskKind kind) {
    switch (kind) {
    case TaskKind::chat:
        return "Conversation";
    case TaskKind::coding:
        return "Code";
    case TaskKind::reasoning:
        return "Reasoning";
    case TaskKind::summarization:
        return "Summary";
    case TaskKind::extraction:
        return "Structured extraction";
    case TaskKind::vision:
        return "Image";
    case TaskKind::agent:
        return "Agent work";
    }
    return {};
}

} // namespace zorva::core
