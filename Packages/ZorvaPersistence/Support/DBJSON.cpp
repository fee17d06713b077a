#include "ZorvaPersistence/Support/DBJSON.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <cmath>

namespace zorva::persistence {

JSONEncodingError::JSONEncodingError(std::string codingPath)
    : m_codingPath(std::move(codingPath)) {
    m_what = "Unable to encode a non-finite number in JSON";
    if (!m_codingPath.empty()) {
        m_what += " at " + m_codingPath;
    }
    m_what += ".";
}

namespace detail {

namespace {

std::string childPath(const std::string &path, std::string_view component) {
    return path.empty() ? std::string(component) : path + "." + std::string(component);
}

// Throws on non-finite numbers; returns true when some text is not UTF-8.
bool inspect(const core::JSONValue &value, const std::string &path) {
    switch (value.kind()) {
    case core::JSONValue::Kind::number:
        if (!std::isfinite(*value.doubleValue())) {
            throw JSONEncodingError(path);
        }
        return false;
    case core::JSONValue::Kind::string:
        return !core::text::isValidUTF8(*value.stringValue());
    case core::JSONValue::Kind::array: {
        bool illFormed = false;
        const auto &array = *value.arrayValue();
        for (std::size_t i = 0; i < array.size(); ++i) {
            illFormed = inspect(array[i], childPath(path, std::to_string(i))) || illFormed;
        }
        return illFormed;
    }
    case core::JSONValue::Kind::object: {
        bool illFormed = false;
        for (const auto &[key, member] : *value.objectValue()) {
            illFormed =
                !core::text::isValidUTF8(key) || inspect(member, childPath(path, key)) || illFormed;
        }
        return illFormed;
    }
    default:
        return false;
    }
}

core::JSONValue repaired(const core::JSONValue &value) {
    switch (value.kind()) {
    case core::JSONValue::Kind::string:
        return core::text::repairedUTF8(*value.stringValue());
    case core::JSONValue::Kind::array: {
        core::JSONValue::Array out;
        for (const auto &element : *value.arrayValue()) {
            out.push_back(repaired(element));
        }
        return out;
    }
    case core::JSONValue::Kind::object: {
        core::JSONValue::Object out;
        for (const auto &[key, member] : *value.objectValue()) {
            out.insert_or_assign(core::text::repairedUTF8(key), repaired(member));
        }
        return out;
    }
    default:
        return value;
    }
}

} // namespace

std::string storedJSONText(const core::JSONValue &value) {
    const std::string text = inspect(value, {}) ? repaired(value).serialized() : value.serialized();
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A "/" can only occur inside a string.
        if (c == '/') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

core::JSONValue parseStoredJSON(std::string_view text, std::string_view codingPath) {
    if (auto parsed = core::JSONValue::parse(text)) {
        return std::move(*parsed);
    }
    throw core::DecodingError::dataCorrupted(std::string(codingPath),
                                             "The given data was not valid JSON.");
}

} // namespace detail
} // namespace zorva::persistence
