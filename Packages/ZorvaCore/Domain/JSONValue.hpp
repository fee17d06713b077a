#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::core {

// A free-form JSON document: tool arguments and schemas, vendor replay state, request and
// response bodies. A plain value; numbers are doubles, text compares by canonical equivalence.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    // Keys are unique under canonical equivalence; iteration is in ascending byte order.
    using Object = std::map<std::string, JSONValue, std::less<>>;
    enum class Kind { null, boolean, number, string, array, object };

    // Deeper documents are refused by parse().
    static constexpr std::size_t maxParseDepth = 256;

    JSONValue() noexcept = default;
    JSONValue(std::nullptr_t) noexcept {}
    JSONValue(bool value) noexcept
        : m_value(value) {}
    template <
        class Integer,
        std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    JSONValue(Integer value) noexcept
        : m_value(static_cast<double>(value)) {}
    JSONValue(double value) noexcept
        : m_value(value) {}
    JSONValue(float value) noexcept
        : m_value(static_cast<double>(value)) {}
    JSONValue(const char *value)
        : m_value(std::string(value)) {}
    JSONValue(std::string_view value)
        : m_value(std::string(value)) {}
    JSONValue(std::string value) noexcept
        : m_value(std::move(value)) {}
    JSONValue(Array value) noexcept
        : m_value(std::move(value)) {}
    JSONValue(Object value);

    JSONValue(const JSONValue &) = default;
    JSONValue(JSONValue &&) noexcept = default;
    JSONValue &operator=(const JSONValue &) = default;
    JSONValue &operator=(JSONValue &&) noexcept = default;
    // Takes a nested value apart level by level, so that destroying one never recurses per level.
    ~JSONValue();

    // A list of values.
    [[nodiscard]] static JSONValue array(std::initializer_list<JSONValue> elements);
    // A list of key-value pairs; a repeated key keeps its last value.
    [[nodiscard]] static JSONValue
    object(std::initializer_list<std::pair<std::string_view, JSONValue>> members);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] bool isNull() const noexcept { return kind() == Kind::null; }

    // Each gives the payload of its own alternative; absent (null) for every other.
    [[nodiscard]] const std::string *stringValue() const noexcept;
    [[nodiscard]] const Array *arrayValue() const noexcept;
    [[nodiscard]] const Object *objectValue() const noexcept;
    [[nodiscard]] std::optional<bool> boolValue() const noexcept;
    // A number, or a string that is wholly one floating-point literal.
    [[nodiscard]] std::optional<double> doubleValue() const;
    // doubleValue() truncated toward zero; absent unless finite and below 9e18 in magnitude.
    [[nodiscard]] std::optional<std::int64_t> intValue() const;

    // The member under a key (canonically equivalent keys match), or null.
    [[nodiscard]] const JSONValue *operator[](std::string_view key) const;
    // The element at 0 <= index < count, or null; no counting from the end.
    [[nodiscard]] const JSONValue *operator[](std::int64_t index) const;

    // Mutation of an object or array in place (the value must be of that kind).
    void set(std::string_view key, JSONValue value);
    void append(JSONValue value);
    // Takes the member under a key (canonically equivalent keys match) out of an object; absent
    // when there is none or the value is not an object.
    std::optional<JSONValue> remove(std::string_view key);

    [[nodiscard]] static std::optional<JSONValue> parse(std::string_view text);

    // JSON text: sorted keys, "/" unescaped, integral values below 2^53 without fraction,
    // non-finite numbers as null; "null" when the value holds text that is not UTF-8.
    [[nodiscard]] std::string serialized(bool pretty = false) const;
    // The compact serialisation as bytes, for request bodies.
    [[nodiscard]] std::string data() const { return serialized(false); }

    friend bool operator==(const JSONValue &a, const JSONValue &b);
    [[nodiscard]] std::size_t hash() const;

private:
    // NFC form of a key to the key as stored.
    using KeyIndex = std::map<std::string, std::string, std::less<>>;

    // An object's members under their keys as first given. Each key is normalised once, when it
    // enters; those not in NFC are indexed by their NFC form, so lookups compare exact keys.
    struct Members {
        Object map;
        std::unique_ptr<KeyIndex> nonNFC; // absent while every key is in NFC

        Members() = default;
        Members(const Members &other);
        Members(Members &&) noexcept = default;
        Members &operator=(const Members &other);
        Members &operator=(Members &&) noexcept = default;
        ~Members() = default;

        [[nodiscard]] const JSONValue *find(std::string_view key) const;
        // A key equivalent to a stored one replaces that member's value and keeps its spelling.
        void set(std::string_view key, JSONValue value);
        std::optional<JSONValue> remove(std::string_view key);
        // Moves in a member of a map that is read in key order.
        void adopt(Object::node_type member);
        [[nodiscard]] bool operator==(const Members &other) const;
    };

    // Moves the arrays and objects directly inside into `nested`, leaving them empty here.
    void moveNestedInto(std::vector<JSONValue> &nested);

    std::variant<std::nullptr_t, bool, double, std::string, Array, Members> m_value;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::JSONValue> {
    std::size_t operator()(const zorva::core::JSONValue &value) const { return value.hash(); }
};
