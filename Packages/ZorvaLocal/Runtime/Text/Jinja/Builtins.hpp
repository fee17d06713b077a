#pragma once

#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"

#include <optional>
#include <string>
#include <string_view>

// Filters, tests, methods and operators of the template language, with Python's semantics.
namespace zorva::local::jinja::builtins {

// What a builtin may need of the render it runs in.
class Environment {
public:
    virtual ~Environment() = default;
    // Counts loop-like work (range, repetition, splitting, characters) against the render's
    // limit, before the work is done; also where the render's time bound is checked.
    virtual void spend(std::size_t iterations) = 0;
    // Counts a value made inside another (a mapped element) against the render's bound on the
    // values it makes, as the value an expression makes is counted.
    virtual const Value &made(const Value &value) = 0;
    // Calls a template value (a macro or builtin function).
    virtual Value call(const Value &callee, CallArguments &arguments) = 0;
    // The longest text the render may make.
    [[nodiscard]] virtual std::size_t maxOutputBytes() const = 0;
};

[[noreturn]] void fail(const std::string &message);
// The output limit's error: a text would grow past the render's bound.
[[noreturn]] void tooMuchText();

// Whether a filter or test of this name exists; the parser refuses the others up front.
[[nodiscard]] bool knownFilter(std::string_view name);
[[nodiscard]] bool knownTest(std::string_view name);

[[nodiscard]] Value filter(Environment &env, std::string_view name, const Value &subject,
                           CallArguments &arguments);
[[nodiscard]] bool test(Environment &env, std::string_view name, const Value &subject,
                        CallArguments &arguments);
// `subject.name`: a member, a method bound to the subject, or undefined.
[[nodiscard]] Value attribute(Environment &env, const Value &subject, std::string_view name);
// `subject[index]`: an element, a member, or undefined.
[[nodiscard]] Value item(Environment &env, const Value &subject, const Value &index);
[[nodiscard]] Value slice(const Value &subject, const Value &start, const Value &stop,
                          const Value &step);
[[nodiscard]] Value binary(Environment &env, std::string_view op, const Value &left,
                           const Value &right);
[[nodiscard]] bool compare(std::string_view op, const Value &left, const Value &right);
[[nodiscard]] bool contains(const Value &container, const Value &element);
// The values a loop walks: list elements, mapping keys, string characters.
[[nodiscard]] Value::List iterate(Environment &env, const Value &value);
[[nodiscard]] std::string toJSON(const Value &value, std::optional<std::size_t> indent,
                                 std::size_t maxBytes);

} // namespace zorva::local::jinja::builtins
