#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

// The coded (JSON) forms of records: a record is an object keyed by its field names; an
// optional field is written only when present and reads as absent when missing or null; an
// enumeration is its stored name; an enumeration with payloads is an object with one key.
namespace zorva::core {

class DecodingError final : public std::exception {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, std::string codingPath, std::string debugDescription);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // Dotted path of the value that failed ("messages.0.role"); empty at the top.
    [[nodiscard]] const std::string &codingPath() const noexcept { return m_codingPath; }
    [[nodiscard]] const std::string &debugDescription() const noexcept {
        return m_debugDescription;
    }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

    // The same failure seen from the enclosing value.
    [[nodiscard]] DecodingError inside(std::string_view component) const;
    [[nodiscard]] DecodingError withDescription(std::string description) const {
        return DecodingError(m_kind, m_codingPath, std::move(description));
    }

    [[nodiscard]] static DecodingError typeMismatch(std::string path, std::string_view expected);
    [[nodiscard]] static DecodingError dataCorrupted(std::string path, std::string description);
    [[nodiscard]] static DecodingError keyNotFound(std::string path, std::string_view key);
    [[nodiscard]] static DecodingError valueNotFound(std::string path, std::string_view expected);

private:
    Kind m_kind;
    std::string m_codingPath;
    std::string m_debugDescription;
    std::string m_what;
};

struct CodingOptions {
    DateEncoding dates = DateEncoding::secondsSinceReferenceDate;
};

// The text of a payload-carrying enumeration whose object does not name exactly one case.
inline constexpr std::string_view invalidCaseKeyCount =
    "Invalid number of keys found, expected one.";

class CodingReader;

// How a type becomes JSON and back. Specialised below for scalars, dates, containers,
// enumerations with EnumTraits and field-listed types; any other type provides
//   JSONValue toJSON(const CodingOptions &) const;
//   static T fromJSON(const JSONValue &, const CodingOptions &);
template <class T, class = void>
struct Coder {
    static JSONValue encode(const T &value, const CodingOptions &options) {
        return value.toJSON(options);
    }
    static T decode(const CodingReader &reader);
};

// A value being read, with its coding path for error texts.
class CodingReader {
public:
    CodingReader(const JSONValue &value, const CodingOptions &options, std::string path = {})
        : m_value(&value)
        , m_options(&options)
        , m_path(std::move(path)) {}

    [[nodiscard]] const JSONValue &value() const { return *m_value; }
    [[nodiscard]] const CodingOptions &options() const { return *m_options; }
    [[nodiscard]] const std::string &path() const { return m_path; }

    [[nodiscard]] const JSONValue::Object &object() const;
    [[nodiscard]] const JSONValue::Array &array() const;
    [[nodiscard]] std::string string() const;
    [[nodiscard]] bool boolean() const;
    [[nodiscard]] double number() const;
    [[nodiscard]] std::int64_t integer() const;
    [[nodiscard]] Date date() const;

    // True when the key is present with a value other than null.
    [[nodiscard]] bool has(std::string_view key) const;

    template <class T>
    [[nodiscard]] T decode() const {
        return Coder<T>::decode(*this);
    }

    // The member under `key`, decoded; keyNotFound when missing, valueNotFound when null.
    template <class T>
    [[nodiscard]] T required(std::string_view key) const {
        const auto &members = object();
        const auto it = members.find(key);
        if (it == members.end()) {
            throw DecodingError::keyNotFound(m_path, key);
        }
        if (it->second.isNull() && !std::is_same_v<T, JSONValue>) {
            throw DecodingError::valueNotFound(child(key), "a value");
        }
        return decodeMember<T>(it->second, key);
    }

    // The member under `key`, decoded; absent when missing or null.
    template <class T>
    [[nodiscard]] std::optional<T> optional(std::string_view key) const {
        const auto &members = object();
        const auto it = members.find(key);
        if (it == members.end() || it->second.isNull()) {
            return std::nullopt;
        }
        return decodeMember<T>(it->second, key);
    }

    // For an enumeration with payloads: the one key of the object that names a case, with its
    // value (which must be an object). Other keys are ignored when `ignoreOthers`.
    [[nodiscard]] std::pair<std::string_view, CodingReader>
    singleCase(std::span<const std::string_view> caseNames, bool ignoreOthers = true) const;

    [[nodiscard]] CodingReader member(std::string_view key) const;

private:
    [[nodiscard]] std::string child(std::string_view key) const;

    template <class T>
    T decodeMember(const JSONValue &member, std::string_view key) const {
        return Coder<T>::decode(CodingReader(member, *m_options, child(key)));
    }

    const JSONValue *m_value;
    const CodingOptions *m_options;
    std::string m_path;
};

// T::fromJSON on the reader's value, its failures seen from the reader's path.
template <class T>
[[nodiscard]] T decodeOwn(const CodingReader &reader) {
    try {
        return T::fromJSON(reader.value(), reader.options());
    } catch (const DecodingError &error) {
        if (reader.path().empty()) {
            throw;
        }
        throw error.inside(reader.path());
    }
}

template <class T, class Enable>
T Coder<T, Enable>::decode(const CodingReader &reader) {
    return decodeOwn<T>(reader);
}

template <class T>
[[nodiscard]] JSONValue encode(const T &value, const CodingOptions &options = {}) {
    return Coder<T>::encode(value, options);
}

template <class T>
[[nodiscard]] T decode(const JSONValue &json, const CodingOptions &options = {}) {
    return Coder<T>::decode(CodingReader(json, options));
}

// Builds a record's object, leaving out absent optionals.
class CodingWriter {
public:
    explicit CodingWriter(const CodingOptions &options)
        : m_options(&options) {}

    template <class T>
    CodingWriter &set(std::string_view key, const T &value) {
        m_object.emplace(std::string(key), Coder<T>::encode(value, *m_options));
        return *this;
    }
    template <class T>
    CodingWriter &set(std::string_view key, const std::optional<T> &value) {
        if (value) {
            set(key, *value);
        }
        return *this;
    }
    [[nodiscard]] const CodingOptions &options() const { return *m_options; }
    [[nodiscard]] JSONValue finish() { return JSONValue(std::move(m_object)); }

private:
    const CodingOptions *m_options;
    JSONValue::Object m_object;
};

// An object with exactly one key naming a case, whose value is the payload object.
[[nodiscard]] JSONValue singleCaseObject(std::string_view caseName,
                                         JSONValue payload = JSONValue::Object{});

JSONValue encodeDate(Date date, const CodingOptions &options);

// ---- scalars, dates and containers ----

template <>
struct Coder<std::string> {
    static JSONValue encode(const std::string &value, const CodingOptions &) { return value; }
    static std::string decode(const CodingReader &reader) { return reader.string(); }
};

template <>
struct Coder<bool> {
    static JSONValue encode(bool value, const CodingOptions &) { return value; }
    static bool decode(const CodingReader &reader) { return reader.boolean(); }
};

template <>
struct Coder<double> {
    static JSONValue encode(double value, const CodingOptions &) { return value; }
    static double decode(const CodingReader &reader) { return reader.number(); }
};

// A 32-bit float is written as its double value and read back rounded to float.
template <>
struct Coder<float> {
    static JSONValue encode(float value, const CodingOptions &) { return value; }
    static float decode(const CodingReader &reader) { return static_cast<float>(reader.number()); }
};

template <>
struct Coder<std::int64_t> {
    static JSONValue encode(std::int64_t value, const CodingOptions &) { return value; }
    static std::int64_t decode(const CodingReader &reader) { return reader.integer(); }
};

template <>
struct Coder<int> {
    static JSONValue encode(int value, const CodingOptions &) { return value; }
    static int decode(const CodingReader &reader);
};

template <>
struct Coder<Date> {
    static JSONValue encode(Date value, const CodingOptions &options) {
        return encodeDate(value, options);
    }
    static Date decode(const CodingReader &reader) { return reader.date(); }
};

template <>
struct Coder<JSONValue> {
    static JSONValue encode(const JSONValue &value, const CodingOptions &) { return value; }
    static JSONValue decode(const CodingReader &reader) { return reader.value(); }
};

template <class T>
struct Coder<std::vector<T>> {
    static JSONValue encode(const std::vector<T> &values, const CodingOptions &options) {
        JSONValue::Array array;
        array.reserve(values.size());
        for (const auto &value : values) {
            array.push_back(Coder<T>::encode(value, options));
        }
        return JSONValue(std::move(array));
    }
    static std::vector<T> decode(const CodingReader &reader) {
        const auto &array = reader.array();
        std::vector<T> out;
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string path =
                reader.path().empty() ? std::to_string(i) : reader.path() + "." + std::to_string(i);
            out.push_back(Coder<T>::decode(CodingReader(array[i], reader.options(), path)));
        }
        return out;
    }
};

// A UUID is its 36-character upper-case text; reading accepts either letter case.
template <>
struct Coder<UUID> {
    static JSONValue encode(const UUID &value, const CodingOptions &) { return value.uuidString(); }
    static UUID decode(const CodingReader &reader);
};

// Bytes are standard Base64 text; reading anything else fails.
template <>
struct Coder<std::vector<std::uint8_t>> {
    static JSONValue encode(const std::vector<std::uint8_t> &value, const CodingOptions &);
    static std::vector<std::uint8_t> decode(const CodingReader &reader);
};

template <class T>
struct Coder<std::set<T>> {
    static JSONValue encode(const std::set<T> &values, const CodingOptions &options) {
        return Coder<std::vector<T>>::encode(std::vector<T>(values.begin(), values.end()), options);
    }
    static std::set<T> decode(const CodingReader &reader) {
        const auto list = Coder<std::vector<T>>::decode(reader);
        return std::set<T>(list.begin(), list.end());
    }
};

template <class T>
struct Coder<std::map<std::string, T>> {
    static JSONValue encode(const std::map<std::string, T> &values, const CodingOptions &options) {
        JSONValue::Object object;
        for (const auto &[key, value] : values) {
            object.emplace(key, Coder<T>::encode(value, options));
        }
        return JSONValue(std::move(object));
    }
    static std::map<std::string, T> decode(const CodingReader &reader) {
        std::map<std::string, T> out;
        for (const auto &[key, value] : reader.object()) {
            out.emplace(key, reader.member(key).template decode<T>());
        }
        return out;
    }
};

template <class E>
struct Coder<E, std::enable_if_t<RawValueEnum<E>>> {
    static JSONValue encode(E value, const CodingOptions &) {
        return JSONValue(std::string(rawValue(value)));
    }
    static E decode(const CodingReader &reader) {
        const std::string text = reader.string();
        if (const auto value = fromRawValue<E>(text)) {
            return *value;
        }
        throw DecodingError::dataCorrupted(reader.path(),
                                           "Cannot initialize from invalid value " + text);
    }
};

// ---- types that list their fields ----

template <class T>
struct IsOptionalField : std::false_type {};
template <class T>
struct IsOptionalField<std::optional<T>> : std::true_type {};

namespace detail {

template <FieldListed T>
void writeFields(CodingWriter &writer, const T &value) {
    forEachField<T>([&](const auto &f) {
        if constexpr (isFlattenedField<std::remove_cvref_t<decltype(f)>>) {
            writeFields(writer, value.*(f.member));
        } else {
            writer.set(f.name, value.*(f.member));
        }
    });
}

template <FieldListed T>
void readFields(const CodingReader &reader, T &out) {
    forEachField<T>([&](const auto &f) {
        using F = std::remove_cvref_t<decltype(f)>;
        using V = typename F::value_type;
        if constexpr (isFlattenedField<F>) {
            readFields(reader, out.*(f.member));
        } else if constexpr (IsOptionalField<V>::value) {
            out.*(f.member) = reader.optional<typename V::value_type>(f.name);
        } else {
            out.*(f.member) = reader.required<V>(f.name);
        }
    });
}

} // namespace detail

// The default coded form of a field-listed type: one key per field, absent optionals left out;
// a flattened member's keys stand beside the others.
template <FieldListed T>
[[nodiscard]] JSONValue encodeFields(const T &value, const CodingOptions &options) {
    CodingWriter writer(options);
    detail::writeFields(writer, value);
    return writer.finish();
}

// One listed field read strictly: a required field missing or null fails with its coding path.
template <class F>
[[nodiscard]] auto decodeField(const CodingReader &reader, const F &f) {
    using V = typename F::value_type;
    if constexpr (IsOptionalField<V>::value) {
        return reader.optional<typename V::value_type>(f.name);
    } else {
        return reader.required<V>(f.name);
    }
}

// Reads that form over `out`, field by field in list order: for a type with no default value,
// or whose constructor adjusts what reading must keep as stored.
template <FieldListed T>
[[nodiscard]] T decodeFields(const CodingReader &reader, T out) {
    detail::readFields(reader, out);
    return out;
}

// Reads that form strictly, in list order. A type with no default value must be an aggregate
// whose list names every member in declaration order: it is built from the values read.
template <FieldListed T>
[[nodiscard]] T decodeFields(const CodingReader &reader) {
    if constexpr (std::default_initializable<T>) {
        return decodeFields(reader, T{});
    } else {
        static_assert(std::is_aggregate_v<T>, "pass decodeFields a value to read into");
        return std::apply([&](const auto &...f) { return T{decodeField(reader, f)...}; },
                          T::fields());
    }
}

// A coded form of the type's own, each direction apart.
template <class T>
concept HasOwnEncoding = requires(const T &value, const CodingOptions &options) {
    { value.toJSON(options) } -> std::same_as<JSONValue>;
};
template <class T>
concept HasOwnDecoding = requires(const JSONValue &json, const CodingOptions &options) {
    { T::fromJSON(json, options) } -> std::same_as<T>;
};

// A field-listed type codes through its field list in each direction it has no code of its own
// for: a type whose reading has special rules keeps only fromJSON, for example.
template <class T>
requires(FieldListed<T> && !(HasOwnEncoding<T> && HasOwnDecoding<T>)) struct Coder<T, void> {
    static JSONValue encode(const T &value, const CodingOptions &options) {
        if constexpr (HasOwnEncoding<T>) {
            return value.toJSON(options);
        } else {
            return encodeFields(value, options);
        }
    }
    static T decode(const CodingReader &reader) {
        if constexpr (HasOwnDecoding<T>) {
            return decodeOwn<T>(reader);
        } else {
            return decodeFields<T>(reader);
        }
    }
};

} // namespace zorva::core
