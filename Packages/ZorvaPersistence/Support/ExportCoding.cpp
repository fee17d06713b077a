#include "ZorvaPersistence/Support/ExportCoding.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cmath>
#include <string_view>
#include <vector>

namespace zorva::persistence {
namespace {

using core::JSONValue;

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

// Throws for the first non-finite number; true when some text (value or key) is not UTF-8.
bool inspect(const JSONValue &value, std::vector<std::string> &path) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
    case JSONValue::Kind::boolean:
        return false;
    case JSONValue::Kind::number:
        if (!std::isfinite(*value.doubleValue())) {
            throw ExportEncodingError(joined(path));
        }
        return false;
    case JSONValue::Kind::string:
        return !core::text::isValidUTF8(*value.stringValue());
    case JSONValue::Kind::array: {
        bool repair = false;
        const auto &array = *value.arrayValue();
        for (std::size_t i = 0; i < array.size(); ++i) {
            path.push_back(core::numbers::decimal(static_cast<std::int64_t>(i)));
            repair = inspect(array[i], path) || repair;
            path.pop_back();
        }
        return repair;
    }
    case JSONValue::Kind::object: {
        bool repair = false;
        for (const auto &[key, member] : *value.objectValue()) {
            path.push_back(key);
            repair = inspect(member, path) || !core::text::isValidUTF8(key) || repair;
            path.pop_back();
        }
        return repair;
    }
    }
    return false;
}

// The value with every ill-formed UTF-8 sequence replaced by U+FFFD. The JSON writer turns a
// document holding such text into "null", which would lose the whole export.
JSONValue repaired(const JSONValue &value) {
    switch (value.kind()) {
    case JSONValue::Kind::string:
        return core::text::repairedUTF8(*value.stringValue());
    case JSONValue::Kind::array: {
        JSONValue::Array array;
        array.reserve(value.arrayValue()->size());
        for (const auto &element : *value.arrayValue()) {
            array.push_back(repaired(element));
        }
        return array;
    }
    case JSONValue::Kind::object: {
        JSONValue::Object object;
        for (const auto &[key, member] : *value.objectValue()) {
            object.insert_or_assign(core::text::repairedUTF8(key), repaired(member));
        }
        return object;
    }
    default:
        return value;
    }
}

} // namespace

ExportEncodingError::ExportEncodingError(std::string codingPath)
    : m_codingPath(std::move(codingPath))
    , m_what("Unable to encode a non-finite number in JSON" +
             (m_codingPath.empty() ? std::string() : " at " + m_codingPath) + ".") {}

std::string ExportEncoder::write(const JSONValue &document) const {
    std::vector<std::string> path;
    if (inspect(document, path)) {
        return repaired(document).serialized(true);
    }
    return document.serialized(true);
}

} // namespace zorva::persistence
