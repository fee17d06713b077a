#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zorva::bench {

// One chunk of an OpenAI-style completion stream from "served-model" carrying `text`.
inline std::string deltaEvent(std::string_view text) {
    return fmt::format("data: {{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
                       "\"model\":\"served-model\",\"choices\":[{{\"index\":0,\"delta\":"
                       "{{\"content\":\"{}\"}},\"finish_reason\":null}}]}}\n\n",
                       text);
}

// The stream's end: the stop, the usage and the closing marker.
inline constexpr std::string_view closingEvents =
    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":"
    "\"served-model\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":"
    "\"served-model\",\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":2,"
    "\"total_tokens\":7}}\n\n"
    "data: [DONE]\n\n";

} // namespace zorva::bench
