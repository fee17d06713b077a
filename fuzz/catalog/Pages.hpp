#pragma once

// The pages of one fuzzed exchange, given as one JSON object so that seeds stay readable: a
// member that is a string is the page's raw body, any other value its JSON text.
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <string>
#include <string_view>

namespace zorva::fuzz {

inline std::string page(const core::JSONValue &pages, std::string_view key,
                        std::string_view fallback = "{}") {
    const core::JSONValue *member = pages[key];
    if (!member) {
        return std::string(fallback);
    }
    if (const std::string *raw = member->stringValue()) {
        return *raw;
    }
    return member->serialized();
}

inline std::string text(const core::JSONValue &pages, std::string_view key) {
    const core::JSONValue *member = pages[key];
    const std::string *raw = member ? member->stringValue() : nullptr;
    return raw ? *raw : std::string();
}

} // namespace zorva::fuzz
