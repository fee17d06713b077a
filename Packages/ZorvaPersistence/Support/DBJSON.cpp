/*
 * Turns coded values into the JSON text kept in the database, and that text back into values.
 * Writing starts with one recursive walk that does two jobs: it throws on a non-finite number, and
 * it reports whether some string or key is not valid UTF-8. Only in the second case is a repaired
 * copy built; otherwise the value is serialized directly. The walk has to come before serializing,
 * because both the refusal and the choice of copy depend on it. Slashes are escaped last, on the
 * finished text.
 */
#include "ZorvaPersistence/Support/DBJSON.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cmath>
#include <vector>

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

// A dot goes in only once some text has been written, so an empty first key leaves no leading dot:
// "" followed by "a" gives "a".
std::string joined(const std::vector<std::string> &components) {
    std::string out;
    for (const auto &component : components) {
        if (!out.empty()) {
            out += '.';
        }
        out += component;
    }
    return out;
}

// `path` holds the keys and indexes from the root to `value`; each container pushes before it
// descends and pops afterwards. When a number throws, the path is left unwound, which does no harm
// because its text is already in the error.
bool inspect(const core::JSONValue &value, std::vector<std::string> &path) {
    switch (value.kind()) {
    case core::JSONValue::Kind::number:
        if (!std::isfinite(*value.doubleValue())) {
            throw JSONEncodingError(joined(path));
        }
        return false;
    case core::JSONValue::Kind::string:
        return !core::text::isValidUTF8(*value.stringValue());
    case core::JSONValue::Kind::array: {
        bool illFormed = false;
        const auto &array = *value.arrayValue();
        for (std::size_t i = 0; i < array.size(); ++i) {
            path.push_back(core::numbers::decimal(static_cast<std::int64_t>(i)));
            // The recursive call stands left of the `||` so that it runs for each element even
            // after an ill-formed text was found; a non-finite number further on must still throw.
            illFormed = inspect(array[i], path) || illFormed;
            path.pop_back();
        }
        return illFormed;
    }
    case core::JSONValue::Kind::object: {
        bool illFormed = false;
        for (const auto &[key, member] : *value.objectValue()) {
            // The member is looked at even when its key needs repair.
            path.push_back(key);
            illFormed = inspect(member, path) || !core::text::isValidUTF8(key) || illFormed;
            path.pop_back();
        }
        return illFormed;
    }
    default:
        return false;
    }
}

} // namespace

bool needsTextRepair(const core::JSONValue &value) {
    std::vector<std::string> path;
    return inspect(value, path);
}

core::JSONValue repairedText(const core::JSONValue &value) {
    switch (value.kind()) {
    case core::JSONValue::Kind::string:
        return core::text::repairedUTF8(*value.stringValue());
    case core::JSONValue::Kind::array: {
        core::JSONValue::Array out;
        out.reserve(value.arrayValue()->size());
        for (const auto &element : *value.arrayValue()) {
            out.push_back(repairedText(element));
        }
        return out;
    }
    case core::JSONValue::Kind::object: {
        core::JSONValue::Object out;
        for (const auto &[key, member] : *value.objectValue()) {
            // Keys that differ only in their ill-formed bytes can become equal once repaired; the
            // member visited last then replaces the earlier one.
            out.insert_or_assign(core::text::repairedUTF8(key), repairedText(member));
        }
        return out;
    }
    default:
        return value;
    }
}

std::string storedJSONText(const core::JSONValue &value) {
    const std::string text =
        needsTextRepair(value) ? repairedText(value).serialized() : value.serialized();
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A "/" can only occur inside a string.
        if (c == '/') {
            // The text a/b is stored as a\/b, which JSON parsers read back as a/b.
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
    // The coding path is the caller's; DBJSON::decode passes none, so its error carries an empty
    // one.
    throw core::DecodingError::dataCorrupted(std::string(codingPath),
                                             "The given data was not valid JSON.");
}

} // namespace detail
} // namespace zorva::persistence
