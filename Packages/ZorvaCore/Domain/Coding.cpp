/*
 * Reads JSON values into typed scalars with checks, and builds the errors that say where reading
 * failed. A CodingReader holds pointers to a JSON value and to the options, plus a dotted path;
 * its accessors check the value's kind and throw a DecodingError carrying that path. The Coder
 * decoders for int, bytes and UUID start from those accessors and add their own range or format
 * check. The options choose the date form in both directions, so reading and writing need the same
 * setting.
 */
#include "ZorvaCore/Domain/Coding.hpp"

#include "ZorvaCore/Support/Base64.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <cmath>
#include <limits>

namespace zorva::core {
namespace {

std::string describePath(const std::string &path) {
    return path.empty() ? std::string("the top level") : "“" + path + "”";
}

std::string kindName(const JSONValue &value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return "null";
    case JSONValue::Kind::boolean:
        return "a boolean";
    case JSONValue::Kind::number:
        return "a number";
    case JSONValue::Kind::string:
        return "a string";
    case JSONValue::Kind::array:
        return "an array";
    case JSONValue::Kind::object:
        return "an object";
    }
    return "a value";
}

} // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath, std::string debugDescription)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_debugDescription(std::move(debugDescription)) {
    // what() carries the description alone; the coding path shows up there only when the
    // description mentions it.
    m_what = m_debugDescription;
}

// Puts the component in front of the path: "role" inside "messages.0" becomes "messages.0.role".
// The description is kept as it is, so a place named in its text remains the one seen from the
// inner value.
DecodingError DecodingError::inside(std::string_view component) const {
    std::string path(component);
    if (!m_codingPath.empty()) {
        path += "." + m_codingPath;
    }
    return DecodingError(m_kind, std::move(path), m_debugDescription);
}

DecodingError DecodingError::typeMismatch(std::string path, std::string_view expected) {
    // The text is built before the path is moved into the error, since describePath still reads
    // it.
    std::string description = "Expected " + std::string(expected) + " at " + describePath(path) + ".";
    return DecodingError(Kind::typeMismatch, std::move(path), std::move(description));
}

DecodingError DecodingError::dataCorrupted(std::string path, std::string description) {
    return DecodingError(Kind::dataCorrupted, std::move(path), std::move(description));
}

// The path is that of the object lacking the key; the key itself appears only in the description.
DecodingError DecodingError::keyNotFound(std::string path, std::string_view key) {
    return DecodingError(Kind::keyNotFound, std::move(path),
                         "No value associated with key “" + std::string(key) + "”.");
}

DecodingError DecodingError::valueNotFound(std::string path, std::string_view expected) {
    std::string description =
        "Expected " + std::string(expected) + " at " + describePath(path) + " but found null.";
    return DecodingError(Kind::valueNotFound, std::move(path), std::move(description));
}

const JSONValue::Object &CodingReader::object() const {
    if (const auto *object = m_value->objectValue()) {
        return *object;
    }
    throw DecodingError::typeMismatch(m_path, "an object but found " + kindName(*m_value));
}

const JSONValue::Array &CodingReader::array() const {
    if (const auto *array = m_value->arrayValue()) {
        return *array;
    }
    throw DecodingError::typeMismatch(m_path, "an array but found " + kindName(*m_value));
}

std::string CodingReader::string() const {
    if (const auto *text = m_value->stringValue()) {
        return *text;
    }
    throw DecodingError::typeMismatch(m_path, "a string but found " + kindName(*m_value));
}

bool CodingReader::boolean() const {
    if (const auto flag = m_value->boolValue()) {
        return *flag;
    }
    throw DecodingError::typeMismatch(m_path, "a boolean but found " + kindName(*m_value));
}

double CodingReader::number() const {
    if (m_value->kind() == JSONValue::Kind::number) {
        // The dereference relies on doubleValue() holding a value whenever the kind is number.
        return *m_value->doubleValue();
    }
    throw DecodingError::typeMismatch(m_path, "a number but found " + kindName(*m_value));
}

// Accepts a number with no fractional part: 3.0 reads as 3, while 3.5 throws. The value passes
// through a double, so beyond 2^53 not every integer can be told from its neighbours.
std::int64_t CodingReader::integer() const {
    const double x = number();
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // This must come before the cast, because converting NaN or an out-of-range double to an
    // integer is undefined behaviour. The lower bound itself, -2^63, fits and is let through.
    if (!std::isfinite(x) || std::trunc(x) != x || x >= limit || x < -limit) {
        throw DecodingError::dataCorrupted(
            m_path, "Parsed JSON number <" + numbers::shortest(x) + "> does not fit in Int64.");
    }
    return static_cast<std::int64_t>(x);
}

// The options decide which form is expected, not the JSON value: a string under either numeric
// setting is a type mismatch. The two numeric forms look alike, so reading with the wrong one
// raises no error here.
Date CodingReader::date() const {
    switch (m_options->dates) {
    case DateEncoding::secondsSinceReferenceDate:
        return dates::fromSecondsSinceReferenceDate(number());
    case DateEncoding::millisecondsSince1970:
        return dates::fromMillisecondsSince1970(number());
    case DateEncoding::iso8601:
        if (const auto date = dates::parseISO8601(string())) {
            return *date;
        }
        throw DecodingError::dataCorrupted(m_path, "Expected date string to be ISO8601-formatted.");
    }
    return Date{};
}

bool CodingReader::has(std::string_view key) const {
    const auto &members = object();
    const auto it = members.find(key);
    return it != members.end() && !it->second.isNull();
}

// Counts the keys that name a case, and the others too unless they are ignored; the count must be
// one. With cases a and b, {"a":{},"x":1} yields a when others are ignored and throws when they
// are not; {"a":{},"b":{}} throws either way.
std::pair<std::string_view, CodingReader>
CodingReader::singleCase(std::span<const std::string_view> caseNames, bool ignoreOthers) const {
    const auto &members = object();
    std::optional<std::string_view> found;
    std::size_t count = 0;
    for (const auto &[key, value] : members) {
        bool named = false;
        for (const auto name : caseNames) {
            if (key == name) {
                // Keeps the caller's view rather than the object's key, so the returned name lives
                // as long as the text behind caseNames.
                found = name;
                named = true;
                ++count;
                break;
            }
        }
        if (!named && !ignoreOthers) {
            ++count;
        }
    }
    // A single unknown key also gives a count of one when others are not ignored, hence the
    // separate test of found.
    if (count != 1 || !found) {
        throw DecodingError::typeMismatch(m_path, "one case key")
            .withDescription(std::string(invalidCaseKeyCount));
    }
    // The lookup cannot miss, since found equals a key met in the loop.
    const auto &payload = members.find(*found)->second;
    // object() is then called only for its throw, so a payload of another kind fails here under
    // the case's own path.
    CodingReader reader(payload, *m_options, child(*found));
    (void)reader.object();
    return {*found, reader};
}

// Unlike required(), a null member is handed on, leaving the decision to whoever decodes it. The
// new reader points into the same JSON value, which must outlive it.
CodingReader CodingReader::member(std::string_view key) const {
    const auto &members = object();
    const auto it = members.find(key);
    if (it == members.end()) {
        throw DecodingError::keyNotFound(m_path, key);
    }
    return CodingReader(it->second, *m_options, child(key));
}

// Dots inside a key are not escaped, so the path is meant for messages and not for finding the
// value again.
std::string CodingReader::child(std::string_view key) const {
    return m_path.empty() ? std::string(key) : m_path + "." + std::string(key);
}

// integer() has already turned away fractions and non-finite numbers; this narrows the range
// further. With a 32-bit int, 3000000000 passes there and throws here.
int Coder<int>::decode(const CodingReader &reader) {
    const std::int64_t value = reader.integer();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw DecodingError::dataCorrupted(reader.path(),
                                           "Parsed JSON number does not fit in Int.");
    }
    return static_cast<int>(value);
}

JSONValue Coder<std::vector<std::uint8_t>>::encode(const std::vector<std::uint8_t> &value,
                                                   const CodingOptions &) {
    return base64::encode(value);
}

std::vector<std::uint8_t> Coder<std::vector<std::uint8_t>>::decode(const CodingReader &reader) {
    if (auto bytes = base64::decode(reader.string())) {
        return std::move(*bytes);
    }
    throw DecodingError::dataCorrupted(reader.path(), "Encountered Data is not valid Base64.");
}

UUID Coder<UUID>::decode(const CodingReader &reader) {
    if (const auto id = UUID::parse(reader.string())) {
        return *id;
    }
    throw DecodingError::dataCorrupted(reader.path(),
                                       "Attempted to decode UUID from invalid UUID string.");
}

// A case without payload still gets an empty object as its value, which singleCase() requires when
// reading it back.
JSONValue singleCaseObject(std::string_view caseName, JSONValue payload) {
    JSONValue::Object object;
    object.emplace(std::string(caseName), std::move(payload));
    return JSONValue(std::move(object));
}

JSONValue encodeDate(Date date, const CodingOptions &options) {
    switch (options.dates) {
    case DateEncoding::secondsSinceReferenceDate:
        return dates::secondsSinceReferenceDate(date);
    case DateEncoding::millisecondsSince1970:
        return dates::millisecondsSince1970(date);
    case DateEncoding::iso8601:
        return dates::iso8601(date);
    }
    // Reached only when the setting is no enumerator; the date is then written as null.
    return nullptr;
}

} // namespace zorva::core
