/*
 * Gathers the addresses inside a JSON value by walking arrays and objects down to their strings. A
 * string counts only if, once trimmed, it starts with a scheme and `://` and parses as a URL, so
 * an address in the middle of a sentence is passed over. The result follows the order of the walk
 * and keeps duplicates.
 */
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <string_view>

namespace zorva::agents {

namespace {

constexpr std::size_t maxAddressCharacters = 4'000;

bool isASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "^[A-Za-z][A-Za-z0-9+.\-]*://"
bool startsWithScheme(std::string_view text) {
    if (text.empty() || !isASCIILetter(text.front())) {
        return false;
    }
    std::size_t end = 1;
    while (end < text.size() &&
           (isASCIILetter(text[end]) || (text[end] >= '0' && text[end] <= '9') ||
            text[end] == '+' || text[end] == '.' || text[end] == '-')) {
        ++end;
    }
    // `end` is at most the text's length, so substr cannot throw; "https" alone leaves an empty
    // rest and fails.
    return text.substr(end).starts_with("://");
}

void collect(const core::JSONValue &value, std::vector<core::URL> &found) {
    if (const auto *text = value.stringValue()) {
        const auto trimmed = core::text::trimmed(*text);
        // Measured after trimming; exactly 4,000 characters still pass.
        if (core::text::characterCount(trimmed) > maxAddressCharacters ||
            !startsWithScheme(trimmed)) {
            return;
        }
        if (auto url = core::URL::parse(trimmed)) {
            found.push_back(std::move(*url));
        }
    } else if (const auto *array = value.arrayValue()) {
        for (const auto &element : *array) {
            collect(element, found);
        }
    } else if (const auto *object = value.objectValue()) {
        // The map holds its keys in ascending byte order.
        for (const auto &member : *object) {
            collect(member.second, found);
        }
    }
}

} // namespace

std::vector<core::URL> AgentSession::urls(const core::JSONValue &value) {
    std::vector<core::URL> found;
    collect(value, found);
    return found;
}

} // namespace zorva::agents
