/*
 * Gives the template language's values their Python behaviour: conversion from JSON, truth, memory
 * accounting, printing and equality. Printing goes through two functions that call each other:
 * toString hands lists and mappings to repr, and appendRepr hands the simpler kinds back to
 * toString. Printing takes a byte limit and equality a step budget, and passing either throws a
 * TemplateError of kind limit. Mappings are vectors of pairs, so finding a key is a linear scan
 * that returns the first match.
 */
#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

namespace zorva::local::jinja {

// Recurses once per level of nesting, so the stack used follows the depth of the JSON. Lists and
// mappings are filled completely before they become a Value, since their storage is const from
// then on.
Value Value::fromJSON(const core::JSONValue &json) {
    using K = core::JSONValue::Kind;
    switch (json.kind()) {
    case K::null:
        return nullptr;
    case K::boolean:
        return *json.boolValue();
    case K::number: {
        const double n = *json.doubleValue();
        // The bound is 2^53, under which a double holds whole numbers exactly. So 3.0 becomes the
        // integer 3 and prints as "3", while 2.5 and 1e300 stay doubles. The range test must come
        // before the cast, which is undefined for a double that does not fit.
        if (std::isfinite(n) && std::trunc(n) == n && std::fabs(n) < 9007199254740992.0) {
            return static_cast<std::int64_t>(n);
        }
        return n;
    }
    case K::string:
        return *json.stringValue();
    case K::array: {
        List list;
        for (const auto &element : *json.arrayValue()) {
            list.push_back(fromJSON(element));
        }
        return list;
    }
    case K::object: {
        Object object;
        for (const auto &[key, member] : *json.objectValue()) {
            object.emplace_back(key, fromJSON(member));
        }
        return object;
    }
    }
    return nullptr;
}

// The pointer leads into storage that the value shares, so it must not outlive that storage. For a
// namespace it also goes stale when its member vector reallocates. Kinds without members give null
// instead of throwing.
const Value *Value::member(std::string_view key) const {
    const Object *members = nullptr;
    if (kind() == Kind::object) {
        members = &object();
    } else if (kind() == Kind::ns) {
        members = &ns().members;
    } else {
        return nullptr;
    }
    for (const auto &[name, value] : *members) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

bool Value::truthy() const {
    switch (kind()) {
    case Kind::undefined:
    case Kind::none:
        return false;
    case Kind::boolean:
        return boolean();
    case Kind::integer:
        return integer() != 0;
    case Kind::number:
        // NaN differs from 0 and so counts as true, as in Python; -0.0 equals 0 and counts as
        // false.
        return number() != 0;
    case Kind::string:
        return !string().empty();
    case Kind::list:
        return !list().empty();
    case Kind::object:
        return !object().empty();
    case Kind::function:
    case Kind::ns:
        return true;
    }
    return false;
}

std::size_t Value::ownBytes() const {
    // Iterative: a value may nest deeply, and only parts held here alone are visited.
    std::size_t bytes = 0;
    std::vector<const Value *> pending{this};
    const auto visit = [&](const Value &v) {
        return std::visit(
            [&](const auto &held) -> bool {
                using Held = std::decay_t<decltype(held)>;
                // These kinds hold no shared pointer, so they add nothing beyond the slot they sit
                // in, which their container has already counted.
                if constexpr (std::is_same_v<Held, Undefined> ||
                              std::is_same_v<Held, std::nullptr_t> || std::is_same_v<Held, bool> ||
                              std::is_same_v<Held, std::int64_t> || std::is_same_v<Held, double>) {
                    return false;
                } else {
                    // A count of one means that no other Value holds this part. Measure a new
                    // value before copying it: with a second holder of its outer storage, the
                    // total is 0.
                    return held.use_count() == 1;
                }
            },
            v.m_value);
    };
    const auto members = [&](const Object &object) {
        for (const auto &[key, member] : object) {
            // The pair's size includes the member's Value, so only what that member holds on the
            // heap is still to be added when it is popped.
            bytes += sizeof(Object::value_type) + key.size();
            pending.push_back(&member);
        }
    };
    while (!pending.empty()) {
        const Value &v = *pending.back();
        pending.pop_back();
        if (!visit(v)) {
            continue;
        }
        bytes += allocationBytes;
        switch (v.kind()) {
        case Kind::string:
            bytes += v.string().capacity();
            break;
        case Kind::list:
            // Capacity, not size, is what was allocated. A list with room for four integers counts
            // 64 + 4 * sizeof(Value), and its elements then add nothing.
            bytes += v.list().capacity() * sizeof(Value);
            for (const auto &element : v.list()) {
                pending.push_back(&element);
            }
            break;
        case Kind::object:
            members(v.object());
            break;
        case Kind::ns:
            members(v.ns().members);
            break;
        default:
            break;
        }
    }
    return bytes;
}

double Value::asDouble() const {
    switch (kind()) {
    case Kind::boolean:
        return boolean() ? 1 : 0;
    case Kind::integer:
        return static_cast<double>(integer());
    case Kind::number:
        return number();
    // Kinds that are not numbers give 0, which cannot be told from a real zero, so check
    // isNumber() first, as equal does.
    default:
        return 0;
    }
}

std::string pythonFloat(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    if (value == 0) {
        // Negative zero compares equal to 0, so only the sign bit tells the two apart.
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // Shortest round-trip digits, then Python's layout: positional for exponents -4..15.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // to_chars writes no terminating null, so the end must come from result.ptr.
    std::string scientific(buffer, result.ptr);
    const bool negative = scientific.front() == '-';
    if (negative) {
        scientific.erase(0, 1);
    }
    const auto e = scientific.find('e');
    // Splits the text into bare digits and an exponent: 1234.5 arrives as "1.2345e+03" and becomes
    // "12345" and 3.
    std::string digits = scientific.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus. Without skipping the '+', parsing would fail
    // and leave the exponent at 0.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            // 0.00012 has digits "12" and exponent -4, so three zeros go in between: "0." + "000"
            // + "12".
            out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            // All digits lie before the point: 100 has digits "1" and exponent 2, so two zeros and
            // ".0" follow. The ".0" keeps the text recognisable as a float.
            out = digits +
                  std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                  digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
    } else {
        // Exponent form, with at least two exponent digits: 1.5e-7 gives "1.5e-07", and 1e16 gives
        // "1e+16" with no point.
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    return negative ? "-" + out : out;
}

namespace {

std::string stringRepr(const std::string &text) {
    const bool hasSingle = text.find('\'') != std::string::npos;
    const bool hasDouble = text.find('"') != std::string::npos;
    // As in Python, double quotes are used only when they avoid escaping: it's becomes "it's". A
    // text with both sorts of quote gets single quotes, and its own single quotes are escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // Moves `at` past what it read, also when it finds no scalar; the loop depends on this to
        // end.
        const auto scalar = utf8::next(text, at);
        if (!scalar) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
            continue;
        }
        const char32_t c = *scalar;
        if (c == static_cast<char32_t>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            // The control characters caught here are all below 0x100, so two hex digits are
            // enough: escape prints as \x1b.
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else {
            out.append(text, start, at - start);
        }
    }
    out += quote;
    return out;
}

} // namespace

void Value::appendRepr(std::string &out, std::size_t maxBytes) const {
    // The limit applies to the whole of `out`, including what enclosing lists and mappings have
    // already written, not to this value alone.
    const auto check = [&](std::size_t more) {
        if (out.size() + more > maxBytes) {
            throw TemplateError(TemplateError::Kind::limit,
                                "The chat template produced more text than allowed.");
        }
    };
    switch (kind()) {
    case Kind::string:
        // Tested before stringRepr builds its copy. Quotes and escapes can make the result longer
        // than this size, which the check at the end then catches.
        check(string().size());
        out += stringRepr(string());
        break;
    case Kind::list:
        out += m_tuple ? "(" : "[";
        for (std::size_t i = 0; i < list().size(); ++i) {
            out += i == 0 ? "" : ", ";
            list()[i].appendRepr(out, maxBytes);
        }
        // A tuple of one element needs the trailing comma, "(1,)", while an empty one prints "()".
        out += m_tuple ? (list().size() == 1 ? ",)" : ")") : "]";
        break;
    case Kind::object:
        out += "{";
        for (std::size_t i = 0; i < object().size(); ++i) {
            out += (i == 0 ? "" : ", ") + stringRepr(object()[i].first) + ": ";
            object()[i].second.appendRepr(out, maxBytes);
        }
        out += "}";
        break;
    case Kind::undefined:
        // Needs its own case because toString gives the empty text here, which would leave a gap
        // inside a printed list.
        out += "Undefined";
        break;
    default:
        // For the kinds left here toString does not call repr, so the recursion ends. A namespace
        // prints as a fixed word, so one that contains itself cannot loop.
        out += toString(maxBytes);
    }
    // Runs after each nested value too, so a list naming one long text many times stops at the
    // element that passes the limit.
    check(0);
}

std::string Value::repr(std::size_t maxBytes) const {
    std::string out;
    appendRepr(out, maxBytes);
    return out;
}

std::string Value::toString(std::size_t maxBytes) const {
    switch (kind()) {
    case Kind::undefined:
        return {};
    case Kind::none:
        return "None";
    case Kind::boolean:
        return boolean() ? "True" : "False";
    case Kind::integer:
        return fmt::format("{}", integer());
    case Kind::number:
        return pythonFloat(number());
    case Kind::string:
        // Refuses before the copy is made; a text of exactly maxBytes passes.
        if (string().size() > maxBytes) {
            throw TemplateError(TemplateError::Kind::limit,
                                "The chat template produced more text than allowed.");
        }
        return string();
    case Kind::list:
    case Kind::object:
        return repr(maxBytes);
    case Kind::function:
        return "<function>";
    case Kind::ns:
        return "<Namespace>";
    }
    return {};
}

namespace {

// Equality with a bound on the elements compared: lists that name other lists many times could
// otherwise take exponential time.
bool equal(const Value &a, const Value &b, std::size_t &budget) {
    // The budget is passed by reference, so all nested calls draw on the same count. Starting from
    // 1,000,000, call 1,000,001 throws.
    if (budget-- == 0) {
        throw TemplateError(TemplateError::Kind::limit,
                            "The chat template compared values too large to compare.");
    }
    if (a.isNumber() && b.isNumber()) {
        // Without a double on either side the values are compared as integers, because 2^53 and
        // 2^53 + 1 would become the same double. Booleans count as 1 and 0, so true equals 1.
        if (a.kind() != Value::Kind::number && b.kind() != Value::Kind::number) {
            const auto ai = a.kind() == Value::Kind::boolean ? (a.boolean() ? 1 : 0) : a.integer();
            const auto bi = b.kind() == Value::Kind::boolean ? (b.boolean() ? 1 : 0) : b.integer();
            return ai == bi;
        }
        return a.asDouble() == b.asDouble();
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case Value::Kind::undefined:
    case Value::Kind::none:
        return true;
    case Value::Kind::string:
        return a.string() == b.string();
    case Value::Kind::list: {
        const auto &x = a.list();
        const auto &y = b.list();
        // Copies share their storage, so this settles them without spending budget on the
        // elements.
        if (&x == &y) {
            return true;
        }
        if (x.size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!equal(x[i], y[i], budget)) {
                return false;
            }
        }
        return true;
    }
    case Value::Kind::object: {
        if (a.object().size() != b.object().size()) {
            return false;
        }
        // Looks keys up by name, so order does not matter: {a: 1, b: 2} equals {b: 2, a: 1}. Only
        // the keys of `a` are looked up; the equal sizes cover the other direction as long as keys
        // are unique.
        for (const auto &[key, value] : a.object()) {
            const Value *other = b.member(key);
            if (other == nullptr || !equal(*other, value, budget)) {
                return false;
            }
        }
        return true;
    }
    // Functions and namespaces are equal only when they are the same shared object, whatever a
    // namespace's members hold.
    case Value::Kind::function:
        return &a.function() == &b.function();
    case Value::Kind::ns:
        return &a.ns() == &b.ns();
    default:
        return false;
    }
}

} // namespace

// Each comparison starts with a fresh budget and may throw, so code that compares values must
// allow for a TemplateError.
bool operator==(const Value &a, const Value &b) {
    std::size_t budget = 1'000'000;
    return equal(a, b, budget);
}

// A positional argument wins over a keyword of the same name. The pointer leads into these
// arguments and is valid only while they stay unchanged.
const Value *CallArguments::get(std::size_t index, std::string_view name) const {
    if (index < positional.size()) {
        return &positional[index];
    }
    for (const auto &[key, value] : keyword) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace zorva::local::jinja
