/*
 * Parses, edits, compares, hashes and writes JSON values held in one variant, m_value. Text is
 * read by a per-thread simdjson parser and copied into an owned tree, with a second parser tried
 * after number errors; Writer walks the tree back into text. Object keys that differ only in
 * Unicode normalisation count as one key. The map keeps a key as it was spelt, and nonNFC, created
 * on demand, leads from the NFC form to the stored spelling of keys not in NFC. Edits to the map
 * must keep that index in step, because lookup, equality and hash rely on it.
 */
#include "ZorvaCore/Domain/JSONValue.hpp"

#include "ZorvaCore/Domain/JSONFallbackParser.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

namespace zorva::core {
namespace {

// 2^53: integral doubles below it in magnitude are written as integers.
constexpr double integerLimit = 9007199254740992.0;

// The stored member whose key is equivalent to `key`, which is not stored as it is spelt;
// `normal` is the NFC form of `key`. A template so that it serves const and mutable maps.
template <class Map, class Index>
auto equivalentMember(Map &map, const Index *nonNFC, std::string_view key, std::string_view normal)
    -> decltype(map.begin()) {
    // The exact spelling has already been looked up by the caller, so a key that is its own NFC
    // form needs no second search of the map.
    if (normal != key) {
        if (const auto it = map.find(normal); it != map.end()) {
            return it;
        }
    }
    // Covers a stored key that is not in NFC. With "e" plus U+0301 stored, a search for U+00E9
    // finds its normal form in the index, which gives the spelling to look up in the map.
    if (nonNFC != nullptr) {
        if (const auto spelt = nonNFC->find(normal); spelt != nonNFC->end()) {
            return map.find(spelt->second);
        }
    }
    return map.end();
}

// --- writing ---

// True when none of the eight bytes at `p` needs escaping: no control character, quote or
// backslash (word-wide byte tests; each is exact for the word as a whole).
bool plainWord(const char *p) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t highs = 0x8080808080808080U;
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    // A zero byte minus one becomes 0xFF and so shows its high bit, while & ~v drops bytes that
    // had that bit before. A borrow may mark a neighbouring byte wrongly, but only when a real
    // zero exists, so the answer for the word holds.
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // The same trick with 0x20: 0x1F wraps to 0xFF and is marked, 0x20 gives 0 and is not. Bytes
    // of multi-byte UTF-8 characters are masked out by ~word.
    const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
    // XOR with a word full of quotes or backslashes turns a matching byte into zero, which hasZero
    // then detects.
    return (control | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))) == 0;
}

// Copies unescaped stretches in one append each; runStart marks the first byte not yet copied.
// Bytes above 0x7F pass through unchanged, so the callers check for valid UTF-8 first.
void writeString(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 8 <= text.size() && plainWord(text.data() + i)) {
            // Seven here and one from the loop header skip the eight bytes just tested; they stay
            // part of the pending run.
            i += 7;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // The pending run has to go out before the escape to keep the text in order; runStart then
        // steps over the escaped byte itself.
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
            // Only control characters without a short escape get here, so two hex digits suffice:
            // 0x1F gives 1 and f after the two zeros.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    out.append(text.substr(runStart));
    out += '"';
}

void writeNumber(std::string &out, double x) {
    // JSON has no spelling for NaN or infinity, so these read back as null and no longer as
    // numbers.
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    // The limit also keeps the cast within int64 range. 3.0 is written as 3, and -0.0 as 0.
    if (std::round(x) == x && std::fabs(x) < integerLimit) {
        out += numbers::decimal(static_cast<std::int64_t>(x));
        return;
    }
    if (std::round(x) == x) {
        // Large integral values get an exponent, so the text never looks like an exact integer.
        char buffer[64];
        // Without a precision, to_chars gives the shortest digits that read back to the same
        // double, so 2^53 becomes 9.007199254740992e+15. That is 24 characters at the longest,
        // well within the buffer.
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

// The compact text's length, numbers counted at their longest, so that the writer allocates
// its output once: a body of large strings then costs its own size, not twice that in growth.
std::size_t compactLengthBound(const JSONValue &value) {
    const auto stringLength = [](std::string_view text) {
        // The two extra characters are the quotes. The loop must count the same escapes that
        // writeString makes, or the reservation falls short.
        std::size_t length = text.size() + 2;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i + 8 <= text.size() && plainWord(text.data() + i)) {
                i += 7;
                continue;
            }
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte == '"' || byte == '\\' || byte == '\n' || byte == '\r' || byte == '\t' ||
                byte == '\b' || byte == '\f') {
                length += 1;
            } else if (byte < 0x20) {
                // One byte grows into a six-character escape, so five are added.
                length += 5;
            }
        }
        return length;
    };
    switch (value.kind()) {
    case JSONValue::Kind::null:
    case JSONValue::Kind::boolean:
        // The length of "false", the longest of the three literals.
        return 5;
    case JSONValue::Kind::number:
        return 32;
    case JSONValue::Kind::string:
        return stringLength(*value.stringValue());
    case JSONValue::Kind::array: {
        std::size_t length = 2;
        for (const auto &element : *value.arrayValue()) {
            // One more for the comma. For [1,2] the bound is 2 + 33 + 33 = 68, though only 5
            // characters are written.
            length += compactLengthBound(element) + 1;
        }
        return length;
    }
    case JSONValue::Kind::object: {
        std::size_t length = 2;
        for (const auto &[key, member] : *value.objectValue()) {
            // Each member adds a colon and a comma to its key and value.
            length += stringLength(key) + 1 + compactLengthBound(member) + 1;
        }
        return length;
    }
    }
    return 0;
}

// Appends a value to out recursively, in compact or indented form. It stops at the first string or
// key that is not valid UTF-8 and returns false through all levels, leaving partial text in out
// that the caller must discard.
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
        // Only a non-empty array puts its closing bracket on a new line, so an empty one stays []
        // in the indented form too.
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
            // writeString does not check its input, so the key is tested here, as write() does for
            // string values.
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
    // The switch has already settled the type, so the value_unsafe() calls below cannot meet a
    // type error. Recursion is bounded by the depth limit given to the parser.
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
        // The copy is needed because the view points into the parser's own buffer, which the next
        // parse on this thread reuses.
        return JSONValue(std::string(element.get_string().value_unsafe()));
    case simdjson::dom::element_type::ARRAY: {
        JSONValue::Array array;
        const simdjson::dom::array source = element.get_array().value_unsafe();
        // simdjson caps this count at 0xFFFFFF, so it serves only as a hint; push_back still grows
        // a longer array.
        array.reserve(source.size());
        for (const auto child : source) {
            array.push_back(fromSimdjson(child));
        }
        return JSONValue(std::move(array));
    }
    case simdjson::dom::element_type::OBJECT: {
        JSONValue object(JSONValue::Object{});
        const simdjson::dom::object source = element.get_object().value_unsafe();
        for (const auto field : source) {
            // set() replaces an equivalent key, so the last duplicate wins: {"a":1,"a":2} yields
            // 2.
            object.set(field.key, fromSimdjson(field.value));
        }
        return object;
    }
    }
    return JSONValue(nullptr);
}

// One parser per thread keeps its buffers between calls and needs no lock. An element it returns
// is valid only until the next parse on the same thread.
simdjson::dom::parser &threadParser() {
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser made;
        // 4096 is just the starting capacity, which grows with the input, while the depth limit
        // stays fixed. If the allocation fails, the exception leaves the parser uninitialised and
        // the next call tries again.
        if (made.allocate(4096, JSONValue::maxParseDepth) != simdjson::SUCCESS) {
            throw std::bad_alloc();
        }
        return made;
    }();
    return parser;
}

} // namespace

// The index sits behind a unique_ptr and so needs a deep copy; every copy then edits its own index
// alongside its own map.
JSONValue::Members::Members(const Members &other)
    : map(other.map)
    , nonNFC(other.nonNFC ? std::make_unique<KeyIndex>(*other.nonNFC) : nullptr) {}

// Builds a full copy before moving it in, so a copy that throws leaves the target as it was.
JSONValue::Members &JSONValue::Members::operator=(const Members &other) {
    if (this != &other) {
        *this = Members(other);
    }
    return *this;
}

const JSONValue *JSONValue::Members::find(std::string_view key) const {
    auto it = map.find(key);
    if (it == map.end()) {
        // An ASCII key is its own NFC form, which saves the normalisation. The index must still be
        // asked: a stored Kelvin sign, U+212A, has the NFC form "K".
        if (text::isASCII(key)) {
            it = equivalentMember(map, nonNFC.get(), key, key);
        } else {
            it = equivalentMember(map, nonNFC.get(), key, text::nfc(key));
        }
    }
    return it == map.end() ? nullptr : &it->second;
}

void JSONValue::Members::set(std::string_view key, JSONValue value) {
    // One search serves twice: it shows whether the exact key exists and, if not, where to insert
    // it.
    const auto hint = map.lower_bound(key);
    if (hint != map.end() && hint->first == key) {
        hint->second = std::move(value);
        return;
    }
    const bool ascii = text::isASCII(key);
    // Without an index all stored keys are in NFC, so an ASCII key not found exactly has no
    // equivalent either.
    if (ascii && !nonNFC) {
        map.emplace_hint(hint, key, std::move(value));
        return;
    }
    std::string normal = ascii ? std::string(key) : text::nfc(key);
    if (const auto it = equivalentMember(map, nonNFC.get(), key, normal); it != map.end()) {
        // Only the value changes; the key keeps the spelling it was stored with.
        it->second = std::move(value);
        return;
    }
    if (normal != key) {
        if (!nonNFC) {
            nonNFC = std::make_unique<KeyIndex>();
        }
        nonNFC->emplace(std::move(normal), key);
    }
    // The hint is still valid, since nothing has been added to or removed from the map since
    // lower_bound.
    map.emplace_hint(hint, key, std::move(value));
}

std::optional<JSONValue> JSONValue::Members::remove(std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) {
        const std::string normal = text::isASCII(key) ? std::string(key) : text::nfc(key);
        it = equivalentMember(map, nonNFC.get(), key, normal);
        if (it == map.end()) {
            return std::nullopt;
        }
    }
    // The index entry has to go along with the member. emplace() does not overwrite, so a stale
    // entry would block a later spelling of the same key and lead lookups to a member that is
    // gone. This runs before the erase because it reads it->first.
    if (nonNFC) {
        const std::string normal = text::nfc(it->first);
        if (const auto spelt = nonNFC->find(normal);
            spelt != nonNFC->end() && spelt->second == it->first) {
            nonNFC->erase(spelt);
        }
    }
    JSONValue value = std::move(it->second);
    map.erase(it);
    return value;
}

// Takes over a node from another map without copying key or value. If an equivalent key is
// present, its spelling stays and the new value replaces the old.
void JSONValue::Members::adopt(Object::node_type member) {
    // This refers into the node, so the node may be moved only in the last step, after the index
    // has copied the key.
    const std::string &key = member.key();
    std::string normal = text::nfc(key);
    if (const auto it = equivalentMember(map, nonNFC.get(), key, normal); it != map.end()) {
        it->second = std::move(member.mapped());
        return;
    }
    if (normal != key) {
        if (!nonNFC) {
            nonNFC = std::make_unique<KeyIndex>();
        }
        nonNFC->emplace(std::move(normal), key);
    }
    // The caller hands nodes over in ascending key order, which makes the end the right hint.
    map.insert(map.end(), std::move(member));
}

bool JSONValue::Members::operator==(const Members &other) const {
    if (map.size() != other.map.size()) {
        return false;
    }
    // With no index on either side all keys are in NFC, where equivalent means identical, so the
    // maps can be compared directly.
    if (!nonNFC && !other.nonNFC) {
        return map == other.map;
    }
    // Keys are unique under equivalence on both sides, so matching each of ours is enough.
    for (const auto &[key, value] : map) {
        const JSONValue *match = other.find(key);
        if (match == nullptr || !(value == *match)) {
            return false;
        }
    }
    return true;
}

// Takes nested containers apart with a list instead of recursion, so deep nesting cannot exhaust
// the stack. For [[[1]]] the list receives [[1]], then [1], which has only a number inside and
// adds nothing. Each value popped has given up its nested containers before its own destructor
// runs.
JSONValue::~JSONValue() {
    std::vector<JSONValue> nested;
    moveNestedInto(nested);
    while (!nested.empty()) {
        JSONValue last = std::move(nested.back());
        nested.pop_back();
        last.moveNestedInto(nested);
    }
}

void JSONValue::moveNestedInto(std::vector<JSONValue> &nested) {
    const auto take = [&nested](JSONValue &value) {
        const auto *array = std::get_if<Array>(&value.m_value);
        const auto *members = std::get_if<Members>(&value.m_value);
        // Scalars, strings and empty containers stay where they are, as destroying them goes no
        // deeper; a flat array thus adds nothing to the list.
        if ((array && !array->empty()) || (members && !members->map.empty())) {
            nested.push_back(std::move(value));
        }
    };
    if (auto *array = std::get_if<Array>(&m_value)) {
        for (JSONValue &element : *array) {
            take(element);
        }
    } else if (auto *members = std::get_if<Members>(&m_value)) {
        for (auto &member : members->map) {
            take(member.second);
        }
    }
}

JSONValue::JSONValue(Object value) {
    Members members;
    const bool plain = std::all_of(value.begin(), value.end(),
                                   [](const auto &member) { return text::isASCII(member.first); });
    // Distinct ASCII keys are never equivalent to one another, so the map is taken whole and needs
    // no index.
    if (plain) {
        members.map = std::move(value);
    } else {
        // Other keys go in one by one, so that equivalent spellings merge; the value of the later
        // one in map order wins.
        while (!value.empty()) {
            members.adopt(value.extract(value.begin()));
        }
    }
    m_value = std::move(members);
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) {
    return JSONValue(Array(elements));
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string_view, JSONValue>> members) {
    Members object;
    for (const auto &[key, value] : members) {
        // Elements of an initializer_list are const, so the values are copied. A repeated key
        // keeps its last value.
        object.set(key, value);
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

// Gives the map without its index, so a find() on the result matches exact spellings only;
// operator[] also matches equivalent ones.
const JSONValue::Object *JSONValue::objectValue() const noexcept {
    const Members *members = std::get_if<Members>(&m_value);
    return members == nullptr ? nullptr : &members->map;
}

std::optional<bool> JSONValue::boolValue() const noexcept {
    if (const bool *value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// Strings are offered to the number parser as well, so a result does not prove that the value is a
// number; check kind() where that matters.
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
    // 9e18 lies below 2^63, about 9.22e18, which keeps the cast defined.
    if (!value || !std::isfinite(*value) || std::fabs(*value) >= 9e18) {
        return std::nullopt;
    }
    // Drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<std::int64_t>(std::trunc(*value));
}

const JSONValue *JSONValue::operator[](std::string_view key) const {
    const Members *members = std::get_if<Members>(&m_value);
    return members == nullptr ? nullptr : members->find(key);
}

const JSONValue *JSONValue::operator[](std::int64_t index) const {
    const Array *array = arrayValue();
    // The sign is tested before the cast, which would turn -1 into a huge unsigned index.
    if (array == nullptr || index < 0 || static_cast<std::size_t>(index) >= array->size()) {
        return nullptr;
    }
    return &(*array)[static_cast<std::size_t>(index)];
}

void JSONValue::set(std::string_view key, JSONValue value) {
    // A value of another type is replaced by an empty object, and its former content is lost.
    if (!std::holds_alternative<Members>(m_value)) {
        m_value = Members{};
    }
    std::get<Members>(m_value).set(key, std::move(value));
}

std::optional<JSONValue> JSONValue::remove(std::string_view key) {
    auto *members = std::get_if<Members>(&m_value);
    return members == nullptr ? std::nullopt : members->remove(key);
}

void JSONValue::append(JSONValue value) {
    // As in set(), a value that is not an array is dropped and an empty array takes its place.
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
        // Copies the whole tree at once, while root still points into the thread's parser.
        return fromSimdjson(root);
    }
    // Only number errors earn a second attempt. Malformed numbers such as 01 may come this way
    // too, and the second parser refuses them as well.
    if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
        return parseWithWideNumbers(text);
    }
    return std::nullopt;
}

std::string JSONValue::serialized(bool pretty) const {
    std::string out;
    if (!pretty) {
        // The bound ignores line breaks and indentation, so it is used for the compact form alone.
        out.reserve(compactLengthBound(*this));
    }
    // Invalid UTF-8 anywhere in the tree makes the entire result "null", not just the string
    // concerned.
    if (!Writer(pretty).write(out, *this, 0)) {
        return "null";
    }
    return out;
}

bool operator==(const JSONValue &a, const JSONValue &b) {
    // Comparing kinds first keeps the number 1 apart from the string "1", even though
    // doubleValue() reads both.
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
        return std::get<JSONValue::Members>(a.m_value) == std::get<JSONValue::Members>(b.m_value);
    }
    return false;
}

std::size_t JSONValue::hash() const {
    // Starting from the variant's index separates values with no content to mix in, such as an
    // empty array and an empty object.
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
        const Members &members = std::get<Members>(m_value);
        // An object with an index can equal one without, so canonicalHash(key) has to match the
        // plain hash of the key's NFC text.
        std::size_t sum = 0;
        for (const auto &[key, value] : members.map) {
            // While every key is in NFC, each is its own canonical form.
            std::size_t member =
                members.nonNFC ? text::canonicalHash(key) : std::hash<std::string_view>{}(key);
            // Key and value are mixed before summing, so swapping two values changes the terms:
            // {"a":1,"b":2} and {"a":2,"b":1} add up different hashes.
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
