#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::core {
class JSONValue;
}

namespace zorva::local::jinja {

class Value;
struct CallArguments;

// A value of the template language: Python's data model as chat templates see it. Texts, lists
// and mappings are immutable once made (as the reference sandbox keeps them) and shared between
// copies, so a copy never repeats a text's bytes; mappings keep the order their keys were given
// in. Cheap to copy.
class Value {
public:
    using List = std::vector<Value>;
    using Object = std::vector<std::pair<std::string, Value>>;
    using Function = std::function<Value(CallArguments &)>;
    // A namespace() object: the one mutable mapping, changed by `set ns.name = ...`.
    struct Namespace {
        Object members;
    };
    struct Undefined {
        std::string name; // what was looked up, for error messages
    };
    enum class Kind {
        undefined,
        none,
        boolean,
        integer,
        number,
        string,
        list,
        object,
        function,
        ns
    };

    Value() = default;
    Value(std::nullptr_t) noexcept
        : m_value(nullptr) {}
    Value(bool value) noexcept
        : m_value(value) {}
    Value(int value) noexcept
        : m_value(static_cast<std::int64_t>(value)) {}
    Value(std::int64_t value) noexcept
        : m_value(value) {}
    Value(double value) noexcept
        : m_value(value) {}
    Value(const char *value)
        : m_value(std::make_shared<const std::string>(value)) {}
    Value(std::string_view value)
        : m_value(std::make_shared<const std::string>(value)) {}
    Value(std::string value)
        : m_value(std::make_shared<const std::string>(std::move(value))) {}
    Value(List value)
        : m_value(std::make_shared<const List>(std::move(value))) {}
    Value(Object value)
        : m_value(std::make_shared<const Object>(std::move(value))) {}
    Value(Function value)
        : m_value(std::make_shared<const Function>(std::move(value))) {}
    explicit Value(std::shared_ptr<Namespace> value) noexcept
        : m_value(std::move(value)) {}

    [[nodiscard]] static Value undefined(std::string name = {}) {
        Value v;
        v.m_value = Undefined{std::move(name)};
        return v;
    }
    [[nodiscard]] static Value
    object(std::initializer_list<std::pair<std::string, Value>> members) {
        return Value(Object(members));
    }
    // A list that prints as Python prints a tuple.
    [[nodiscard]] static Value tuple(List items) {
        Value v(std::move(items));
        v.m_tuple = true;
        return v;
    }
    // JSON: integral numbers below 2^53 become integers, as a JSON decoder gives them.
    [[nodiscard]] static Value fromJSON(const core::JSONValue &json);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] bool isUndefined() const noexcept { return kind() == Kind::undefined; }
    [[nodiscard]] bool isNone() const noexcept { return kind() == Kind::none; }
    [[nodiscard]] bool isString() const noexcept { return kind() == Kind::string; }
    [[nodiscard]] bool isNumber() const noexcept {
        return kind() == Kind::integer || kind() == Kind::number || kind() == Kind::boolean;
    }

    [[nodiscard]] const std::string &string() const {
        return *std::get<std::shared_ptr<const std::string>>(m_value);
    }
    [[nodiscard]] bool boolean() const { return std::get<bool>(m_value); }
    [[nodiscard]] std::int64_t integer() const { return std::get<std::int64_t>(m_value); }
    [[nodiscard]] double number() const { return std::get<double>(m_value); }
    [[nodiscard]] const List &list() const {
        return *std::get<std::shared_ptr<const List>>(m_value);
    }
    [[nodiscard]] const Object &object() const {
        return *std::get<std::shared_ptr<const Object>>(m_value);
    }
    [[nodiscard]] const Function &function() const {
        return *std::get<std::shared_ptr<const Function>>(m_value);
    }
    [[nodiscard]] Namespace &ns() const { return *std::get<std::shared_ptr<Namespace>>(m_value); }
    [[nodiscard]] const std::string &undefinedName() const {
        return std::get<Undefined>(m_value).name;
    }

    // The member under a key of a mapping or namespace, or null.
    [[nodiscard]] const Value *member(std::string_view key) const;

    // Python truth.
    [[nodiscard]] bool truthy() const;
    // Python str(); an undefined value gives the empty text. A text longer than `maxBytes`
    // (a list can name one long text many times) fails with the output limit's TemplateError.
    [[nodiscard]] std::string toString(std::size_t maxBytes = maxTextBytes) const;
    // Python repr(), with the same bound.
    [[nodiscard]] std::string repr(std::size_t maxBytes = maxTextBytes) const;
    // A number as a double (booleans and integers included).
    [[nodiscard]] double asDouble() const;
    // The heap bytes that this value alone holds (its texts' and lists' capacity), with those of
    // its elements that it alone holds, each allocation counted with `allocationBytes` of
    // overhead: what making it cost.
    // Parts shared with another value were counted when they were made.
    [[nodiscard]] std::size_t ownBytes() const;

    static constexpr std::size_t allocationBytes = 64;

    friend bool operator==(const Value &a, const Value &b);

    // The most bytes of any text written from a value.
    static constexpr std::size_t maxTextBytes = std::size_t{64} << 20;

private:
    void appendRepr(std::string &out, std::size_t maxBytes) const;

    std::variant<Undefined, std::nullptr_t, bool, std::int64_t, double,
                 std::shared_ptr<const std::string>, std::shared_ptr<const List>,
                 std::shared_ptr<const Object>, std::shared_ptr<const Function>,
                 std::shared_ptr<Namespace>>
        m_value;
    bool m_tuple = false;
};

// The arguments of a call: positional, then keyword, in the order written.
struct CallArguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> keyword;

    // The argument at `index` or named `name`, or absent; a keyword is taken only once.
    [[nodiscard]] const Value *get(std::size_t index, std::string_view name) const;
};

// Python's repr() of a float ("1.0", "0.1", "1e-05", "1e+16").
[[nodiscard]] std::string pythonFloat(double value);

} // namespace zorva::local::jinja
