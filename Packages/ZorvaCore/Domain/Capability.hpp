#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::core {

// What a model can do, as the model pickers show it.
enum class Capability {
    text,
    vision,
    tools,
    reasoning,
    structuredOutput,
    promptCaching,
    audioInput,
    documents,
};

template <>
struct EnumTraits<Capability> {
    static constexpr std::array<std::pair<Capability, std::string_view>, 8> cases{{
        {Capability::text, "text"},
        {Capability::vision, "vision"},
        {Capability::tools, "tools"},
        {Capability::reasoning, "reasoning"},
        {Capability::structuredOutput, "structuredOutput"},
        {Capability::promptCaching, "promptCaching"},
        {Capability::audioInput, "audioInput"},
        {Capability::documents, "documents"},
    }};
};

[[nodiscard]] std::string_view label(Capability capability);
// The name of the icon shown beside the label.
[[nodiscard]] std::string_view symbol(Capability capability);

} // namespace zorva::core
