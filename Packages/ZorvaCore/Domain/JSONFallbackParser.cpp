/*
 * Parses JSON text with nlohmann and rebuilds the result as a JSONValue tree. The parse callback
 * limits nesting before the recursive conversion starts, and whatever goes wrong on the way comes
 * out as nullopt.
 */
#include "ZorvaCore/Domain/JSONFallbackParser.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zorva::core {
namespace {

JSONValue fromNlohmann(const nlohmann::json &json) {
    switch (json.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return JSONValue(nullptr);
    case nlohmann::json::value_t::boolean:
        return JSONValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
        // Numbers are held as double, so integers beyond 2^53 may round: 9007199254740993 becomes
        // 9007199254740992.
        return JSONValue(static_cast<double>(json.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
        return JSONValue(static_cast<double>(json.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
        // An integer too wide for 64 bits arrives here already as a double; 18446744073709551616
        // reads as 2^64.
        return JSONValue(json.get<double>());
    case nlohmann::json::value_t::string:
        return JSONValue(json.get_ref<const std::string &>());
    case nlohmann::json::value_t::array: {
        JSONValue::Array array;
        array.reserve(json.size());
        for (const auto &child : json) {
            array.push_back(fromNlohmann(child));
        }
        return JSONValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        JSONValue object(JSONValue::Object{});
        for (const auto &[key, child] : json.items()) {
            object.set(key, fromNlohmann(child));
        }
        return object;
    }
    case nlohmann::json::value_t::binary:
        break;
    }
    return JSONValue(nullptr);
}

struct TooDeep : std::exception {};

} // namespace

std::optional<JSONValue> parseWithWideNumbers(std::string_view text) {
    try {
        const auto json = nlohmann::json::parse(
            text.begin(), text.end(),
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
                // Throwing ends the parse at once, whereas returning false would only drop the
                // value and read on. The limit also bounds the recursion in fromNlohmann.
                if (static_cast<std::size_t>(depth) > JSONValue::maxParseDepth) {
                    throw TooDeep();
                }
                return true;
            });
        return fromNlohmann(json);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zorva::core
