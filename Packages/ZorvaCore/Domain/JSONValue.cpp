#include "ZorvaCore/Domain/JSONValue.hpp"

#include "ZorvaCore/Domain/JSONFallbackParser.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <new>

namespace zorva::core {
namespace {

// 2^53: integral doubles below it in magnitude are written as integers.
constexpr double integerLimit = 9007199254740992.0;

template <class Map>
auto findEquivalent(Map &object, std::string_view key) -> decltype(object.begin()) {
    auto exact = object.find(key);
    if (exact != object.end() || text::isASCII(key)) {
        return exact;
    }
    const std::string normalized = text::nfc(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!text::isASCII(it->first) && text::nfc(it->first) == normalized) {
            return it;
        }
    }
    return object.end();
}

void setMember(JSONValue::Object &object, std::string_view key, JSONValue value) {
    auto it = findEquivalent(object, key);
    if (it != object.end()) {
        it->second = std::move(value);
    } else {
        object.emplace(std::string(key), std::move(value));
    }
}

// --- writing ---

void writeString(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(runStart, i - runStart));
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    out.append(text.substr(runStart));
    out += '"';
}

void writeNumber(std::string &out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (std::round(x) == x && std::fabs(x) < integerLimit) {
        out += numbers::decimal(static_cast<std::int64_t>(x));
        return;
    }
    if (std::round(x) == x) {
        // Large integral values get an exponent, so the text never looks like an exact integer.
        char buffer[64];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
        out.append(buffer, result.ptr);
        return;
    }
    out += numbers::shortest(x);
}

void indent(std::string &out, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

class Writer {
public:
    explicit Writer(bool pretty)
        : m_pretty(pretty) {}

    bool write(std::string &out, const JSONValue &value, int level) {
        switch (value.kind()) {
        case JSONValue::Kind::null:
            out += "null";
            return true;
        case JSONValue::Kind::boolean:
            out += *value.boolValue() ? "true" : "false";
            return true;
        case JSONValue::Kind::number:
            writeNumber(out, *value.doubleValue());
            return true;
        case JSONValue::Kind::string:
            if (!text::isValidUTF8(*value.stringValue())) {
                return false;
            }
            writeString(out, *value.stringValue());
            return true;
        case JSONValue::Kind::array:
            return writeArray(out, *value.arrayValue(), level);
        case JSONValue::Kind::object:
            return writeObject(out, *value.objectValue(), level);
        }
        return false;
    }

private:
    bool writeArray(std::string &out, const JSONValue::Array &array, int level) {
        out += '[';
        bool first = true;
        for (const auto &element : array) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (m_pretty) {
                indent(out, level + 1);
            }
            if (!write(out, element, level + 1)) {
                return false;
            }
        }
        if (m_pretty && !array.empty()) {
            indent(out, level);
        }
        out += ']';
        return true;
    }

    bool writeObject(std::string &out, const JSONValue::Object &object, int level) {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : object) {
            if (!text::isValidUTF8(key)) {
                return false;
            }
            if (!first) {
                out += ',';
            }
            first = false;
            if (m_pretty) {
                indent(out, level + 1);
            }
            writeString(out, key);
            out += m_pretty ? " : " : ":";
            if (!write(out, member, level + 1)) {
                return false;
            }
        }
        if (m_pretty && !object.empty()) {
            indent(out, level);
        }
        out += '}';
        return true;
    }

    bool m_pretty;
};

// --- reading ---

JSONValue fromSimdjson(simdjson::dom::element element) {
    switch (element.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
        return JSONValue(nullptr);
    case simdjson::dom::element_type::BOOL:
        return JSONValue(element.get_bool().value_unsafe());
    case simdjson::dom::element_type::INT64:
        return JSONValue(static_cast<double>(element.get_int64().value_unsafe()));
    case simdjson::dom::element_type::UINT64:
        return JSONValue(static_cast<double>(element.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE:
        return JSONValue(element.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING:
        return JSONValue(std::string(element.get_string().value_unsafe()));
    case simdjson::dom::element_type::ARRAY: {
        JSONValue::Array array;
        const simdjson::dom::array source = element.get_array().value_unsafe();
        array.reserve(source.size());
        for (const auto child : source) {
            array.push_back(fromSimdjson(child));
        }
        return JSONValue(std::move(array));
    }
    case simdjson::dom::element_type::OBJECT: {
        JSONValue::Object object;
        const simdjson::dom::object source = element.get_object().value_unsafe();
        for (const auto field : source) {
            setMember(object, field.key, fromSimdjson(field.value));
        }
        return JSONValue(std::move(object));
    }
    }
    return JSONValue(nullptr);
}

simdjson::dom::parser &threadParser() {
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser made;
        if (made.allocate(4096, JSONValue::maxParseDepth) != simdjson::SUCCESS) {
            throw std::bad_alloc();
        }
        return made;
    }();
    return parser;
}

bool objectsEqual(const JSONValue::Object &a, const JSONValue::Object &b) {
    if (a.size() != b.size()) {
        return false;
    }
    bool sameKeys = true;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first) {
            sameKeys = false;
            break;
        }
        if (!(ia->second == ib->second)) {
            return false;
        }
    }
    if (sameKeys) {
        return true;
    }
    // Keys spelt in different normal forms: look each one up by equivalence.
    for (const auto &[key, value] : a) {
        const auto other = findEquivalent(b, key);
        if (other == b.end() || !(value == other->second)) {
            return false;
        }
    }
    return true;
}

} // namespace

JSONValue::JSONValue(Object value) {
    bool plain = true;
    for (const auto &member : value) {
        if (!text::isASCII(member.first)) {
            plain = false;
            break;
        }
    }
    if (plain) {
        m_value = std::move(value);
        return;
    }
    Object deduplicated;
    for (auto &[key, member] : value) {
        setMember(deduplicated, key, std::move(member));
    }
    m_value = std::move(deduplicated);
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) {
    return JSONValue(Array(elements));
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string_view, JSONValue>> members) {
    Object object;
    for (const auto &[key, value] : members) {
        setMember(object, key, value);
    }
    JSONValue result;
    result.m_value = std::move(object);
    return result;
}

const std::string *JSONValue::stringValue() const noexcept {
    return std::get_if<std::string>(&m_value);
}

const JSONValue::Array *JSONValue::arrayValue() const noexcept {
    return std::get_if<Array>(&m_value);
}

const JSONValue::Object *JSONValue::objectValue() const noexcept {
    return std::get_if<Object>(&m_value);
}

std::optional<bool> JSONValue::boolValue() const noexcept {
    if (const bool *value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const {
    if (const double *value = std::get_if<double>(&m_value)) {
        return *value;
    }
    if (const std::string *value = std::get_if<std::string>(&m_value)) {
        return numbers::parseDouble(*value);
    }
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const {
    const auto value = doubleValue();
    if (!value || !std::isfinite(*value) || std::fabs(*value) >= 9e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(*value));
}

const JSONValue *JSONValue::operator[](std::string_view key) const {
    const Object *object = objectValue();
    if (object == nullptr) {
        return nullptr;
    }
    const auto it = findEquivalent(*object, key);
    return it == object->end() ? nullptr : &it->second;
}

const JSONValue *JSONValue::operator[](std::int64_t index) const {
    const Array *array = arrayValue();
    if (array == nullptr || index < 0 || static_cast<std::size_t>(index) >= array->size()) {
        return nullptr;
    }
    return &(*array)[static_cast<std::size_t>(index)];
}

void JSONValue::set(std::string_view key, JSONValue value) {
    if (!std::holds_alternative<Object>(m_value)) {
        m_value = Object{};
    }
    setMember(std::get<Object>(m_value), key, std::move(value));
}

void JSONValue::append(JSONValue value) {
    if (!std::holds_alternative<Array>(m_value)) {
        m_value = Array{};
    }
    std::get<Array>(m_value).push_back(std::move(value));
}

std::optional<JSONValue> JSONValue::parse(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    simdjson::dom::element root;
    const auto error = threadParser().parse(text.data(), text.size()).get(root);
    if (error == simdjson::SUCCESS) {
        return fromSimdjson(root);
    }
    if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
        return parseWithWideNumbers(text);
    }
    return std::nullopt;
}

std::string JSONValue::serialized(bool pretty) const {
    std::string out;
    if (!Writer(pretty).write(out, *this, 0)) {
        return "null";
    }
    return out;
}

bool operator==(const JSONValue &a, const JSONValue &b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case JSONValue::Kind::null:
        return true;
    case JSONValue::Kind::boolean:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Kind::number:
        return *a.doubleValue() == *b.doubleValue();
    case JSONValue::Kind::string:
        return text::canonicallyEqual(*a.stringValue(), *b.stringValue());
    case JSONValue::Kind::array:
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Kind::object:
        return objectsEqual(*a.objectValue(), *b.objectValue());
    }
    return false;
}

std::size_t JSONValue::hash() const {
    std::size_t seed = m_value.index();
    switch (kind()) {
    case Kind::null:
        break;
    case Kind::boolean:
        hashField(seed, *boolValue());
        break;
    case Kind::number:
        hashField(seed, *doubleValue());
        break;
    case Kind::string:
        hashText(seed, *stringValue());
        break;
    case Kind::array:
        for (const auto &element : *arrayValue()) {
            hashCombine(seed, element.hash());
        }
        break;
    case Kind::object: {
        // Order-independent: equivalent keys may sort apart in differently normalised objects.
        std::size_t sum = 0;
        for (const auto &[key, value] : *objectValue()) {
            std::size_t member = text::canonicalHash(key);
            hashCombine(member, value.hash());
            sum += member;
        }
        hashCombine(seed, sum);
        break;
    }
    }
    return seed;
}

} // namespace zorva::core
