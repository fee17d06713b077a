/*
 * Walks a JSON value and a schema side by side, writes a sentence for each mismatch, and either
 * returns the sentences or throws them joined in one ToolError. A single Checker carries the issue
 * list through the walk. For each value it tests the type first, then the enum, then the rules for
 * the value's own kind. The array and object rules call back into the same check one level deeper,
 * with a longer path. The list is both the result and the brake: once it holds issueCap entries,
 * no further check starts. The throwing entry point first insists on an object, then cuts the list
 * down to maxIssues lines.
 */
#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"

#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace zorva::agents::SchemaValidator {
namespace {

using core::JSONValue;
using Kind = JSONValue::Kind;

// A check starts only while fewer issues than this are listed.
constexpr std::size_t issueCap = maxIssues + 1;
// The root is depth 0, so values down to depth 31 are checked and one at depth 32 gives an issue
// instead of more recursion. This bounds the stack for deeply nested input.
constexpr std::size_t maxDepth = 31;

// Supplies the "got ..." part of messages. Numbers are named by value, so 3.0 reads as integer and
// 2.5 as number.
std::string typeName(const JSONValue &value) {
    switch (value.kind()) {
    case Kind::boolean:
        return "boolean";
    case Kind::number: {
        const double x = *value.doubleValue();
        // Infinity equals its own truncation, so without the finite test it would be reported as
        // an integer.
        return std::isfinite(x) && std::trunc(x) == x ? "integer" : "number";
    }
    case Kind::string:
        return "string";
    case Kind::array:
        return "array";
    case Kind::object:
        return "object";
    case Kind::null:
        break;
    }
    return "null";
}

bool matchesType(std::string_view type, const JSONValue &value) {
    // Stays empty for values that are not numbers, so the number and integer branches must test it
    // before they dereference it.
    const auto number = value.kind() == Kind::number ? value.doubleValue() : std::nullopt;
    if (type == "boolean") {
        return value.kind() == Kind::boolean;
    }
    if (type == "number") {
        return number && std::isfinite(*number);
    }
    if (type == "integer") {
        // A whole value such as 5.0 fits both "integer" and "number"; NaN and infinity fit
        // neither.
        return number && std::isfinite(*number) && std::trunc(*number) == *number;
    }
    if (type == "string") {
        return value.kind() == Kind::string;
    }
    if (type == "array") {
        return value.kind() == Kind::array;
    }
    if (type == "object") {
        return value.kind() == Kind::object;
    }
    if (type == "null") {
        return value.isNull();
    }
    // A type name outside the list above matches no value, though other names in the same list
    // still can.
    return false;
}

std::string numberText(double x) {
    // The finite test and the 1e15 bound keep the cast within the range of int64, where an
    // out-of-range cast would be undefined. So 3.0 prints as a plain 3, while 2.5 or 1e20 go to
    // the general formatter.
    if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < 1e15) {
        return core::numbers::decimal(static_cast<std::int64_t>(x));
    }
    return core::numbers::shortest(x);
}

std::string countText(std::size_t count) {
    return core::numbers::decimal(static_cast<std::int64_t>(count));
}

// The limit counts characters as core::text does, not bytes. The ellipsis comes on top, so a cut
// at 60 yields 60 characters plus the mark.
std::string cutText(std::string_view text, std::size_t limit) {
    if (core::text::characterCount(text) <= limit) {
        return std::string(text);
    }
    return std::string(core::text::prefix(text, limit)) + "\u2026";
}

std::string quoted(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

std::string join(const std::vector<std::string> &parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// The schema's number under `key`, when it is a JSON number.
std::optional<double> schemaNumber(const JSONValue::Object &schema, std::string_view key) {
    // A missing key and a value of another kind, such as "minimum": "5", both give nullopt, so the
    // caller skips that rule.
    const auto it = schema.find(key);
    if (it == schema.end() || it->second.kind() != Kind::number) {
        return std::nullopt;
    }
    return it->second.doubleValue();
}

// An empty result means no limit; callers test it before they compare, so an absent keyword adds
// no issue.
std::optional<std::int64_t> schemaInt(const JSONValue::Object &schema, std::string_view key) {
    const auto it = schema.find(key);
    return it == schema.end() ? std::nullopt : exactInt(it->second);
}

// The pointer refers into the schema itself, so it is valid only while that schema lives
// unchanged.
const JSONValue *member(const JSONValue::Object &schema, std::string_view key) {
    const auto it = schema.find(key);
    return it == schema.end() ? nullptr : &it->second;
}

// Use one object per walk, since issues from all levels of the recursion gather in the same list.
class Checker {
public:
    std::vector<std::string> issues;

    // The path is empty at the root and grows to forms like user.tags[0]; it serves only to name
    // the place in messages. The depth rises by one for each array or object entered.
    void check(const JSONValue &value, const JSONValue &schemaValue, const std::string &path,
               std::size_t depth) {
        const auto *schema = schemaValue.objectValue();
        // A schema that is not an object, such as true, accepts any value. The cap is tested here
        // because every nested value passes through this method.
        if (issues.size() >= issueCap || !schema) {
            return;
        }
        if (depth > maxDepth) {
            issues.emplace_back("arguments are nested too deeply to validate.");
            return;
        }
        const std::string subject = path.empty() ? "arguments" : quoted(path);
        // A wrong type ends the work on this value, so it gives one issue rather than more from
        // rules meant for another kind.
        if (!checkType(value, *schema, subject)) {
            return;
        }
        // An enum mismatch does not stop the walk, so the same value can also be reported for its
        // range, length or members.
        checkEnum(value, *schema, subject);
        // The value's kind picks the rules, not the schema's type. With no "type" given, minLength
        // still applies to a string and is ignored for a number.
        switch (value.kind()) {
        case Kind::array:
            checkArray(*value.arrayValue(), *schema, subject, path, depth);
            break;
        case Kind::object:
            checkObject(*value.objectValue(), *schema, path, depth);
            break;
        case Kind::number:
            checkNumber(*value.doubleValue(), *schema, subject);
            break;
        case Kind::string:
            checkString(*value.stringValue(), *schema, subject);
            break;
        case Kind::boolean:
        case Kind::null:
            break;
        }
    }

private:
    bool checkType(const JSONValue &value, const JSONValue::Object &schema,
                   const std::string &subject) {
        const auto *type = member(schema, "type");
        if (!type) {
            return true;
        }
        std::vector<std::string> allowed;
        if (const auto *one = type->stringValue()) {
            allowed.push_back(*one);
        } else if (const auto *many = type->arrayValue()) {
            // Elements that are not strings are skipped; the remaining names still count.
            for (const auto &element : *many) {
                if (const auto *name = element.stringValue()) {
                    allowed.push_back(*name);
                }
            }
        }
        // When no usable name is left, the keyword places no restriction on the value.
        if (allowed.empty()) {
            return true;
        }
        // One matching name is enough. For ["string", "null"] and the value 5, the message reads
        // "must be of type string or null, got integer."
        if (std::any_of(allowed.begin(), allowed.end(),
                        [&](const std::string &t) { return matchesType(t, value); })) {
            return true;
        }
        issues.push_back(subject + " must be of type " + join(allowed, " or ") + ", got " +
                         typeName(value) + ".");
        return false;
    }

    void checkEnum(const JSONValue &value, const JSONValue::Object &schema,
                   const std::string &subject) {
        const auto *options = member(schema, "enum");
        if (!options || !options->arrayValue()) {
            return;
        }
        const auto &list = *options->arrayValue();
        // Options are compared as whole JSON values, so arrays and objects can be options too.
        if (std::find(list.begin(), list.end(), value) != list.end()) {
            return;
        }
        std::vector<std::string> shown;
        for (const auto &option : list) {
            // Each option is cut on its own, so one long option cannot crowd out the others in the
            // message.
            shown.push_back(cutText(option.serialized(false), 60));
        }
        issues.push_back(subject + " must be one of " + join(shown, ", ") + ", got " +
                         cutText(value.serialized(false), 60) + ".");
    }

    void checkArray(const JSONValue::Array &array, const JSONValue::Object &schema,
                    const std::string &subject, const std::string &path, std::size_t depth) {
        // Both bounds are inclusive: with minItems 2, two items pass and one gives "must have at
        // least 2 item(s), got 1." A count issue does not keep the elements from being checked.
        if (const auto least = schemaInt(schema, "minItems");
            least && static_cast<std::int64_t>(array.size()) < *least) {
            issues.push_back(subject + " must have at least " + core::numbers::decimal(*least) +
                             " item(s), got " + countText(array.size()) + ".");
        }
        if (const auto most = schemaInt(schema, "maxItems");
            most && static_cast<std::int64_t>(array.size()) > *most) {
            issues.push_back(subject + " must have at most " + core::numbers::decimal(*most) +
                             " item(s), got " + countText(array.size()) + ".");
        }
        const auto *items = member(schema, "items");
        // Only a single object schema for all elements is applied; any other form of "items" is
        // skipped.
        if (!items || !items->objectValue()) {
            return;
        }
        // The cap in the loop condition ends a long array of bad elements early. Indexes in paths
        // start at zero, as in tags[0].
        for (std::size_t i = 0; i < array.size() && issues.size() < issueCap; ++i) {
            check(array[i], *items, path + "[" + countText(i) + "]", depth + 1);
        }
    }

    void checkObject(const JSONValue::Object &object, const JSONValue::Object &schema,
                     const std::string &path, std::size_t depth) {
        if (const auto *required = member(schema, "required"); required && required->arrayValue()) {
            for (const auto &name : *required->arrayValue()) {
                const auto *text = name.stringValue();
                // Only presence counts here. A member holding null is present, and whether null
                // fits is left to its own schema.
                if (text && object.find(*text) == object.end()) {
                    issues.push_back((path.empty() ? "" : path + ".") + *text +
                                     ": this required property is missing.");
                }
            }
        }
        const auto *propertiesValue = member(schema, "properties");
        const auto *properties = propertiesValue ? propertiesValue->objectValue() : nullptr;
        const auto *additional = member(schema, "additionalProperties");
        std::vector<std::string> keys;
        for (const auto &[key, value] : object) {
            keys.push_back(key);
        }
        // Sorting makes the order of issues depend on the key names, not on how the object
        // iterates, so the same input gives the same message.
        std::sort(keys.begin(), keys.end());
        for (const auto &key : keys) {
            const std::string child = path.empty() ? key : path + "." + key;
            const auto &value = object.find(key)->second;
            // A declared property is checked against its own schema and never reaches
            // additionalProperties. For other keys, false rejects them, an object serves as their
            // schema, and an absent keyword or true lets them through unchecked.
            if (properties && properties->find(key) != properties->end()) {
                check(value, properties->find(key)->second, child, depth + 1);
            } else if (additional && additional->boolValue() == false) {
                // The key comes from the arguments and may be of any length, so the quoted path is
                // held to 80 characters.
                std::string issue = "\u201C" + std::string(core::text::prefix(child, 80)) +
                                    "\u201D is not a known property";
                std::vector<std::string> names;
                if (properties) {
                    for (const auto &[name, ignored] : *properties) {
                        names.push_back(name);
                    }
                }
                // The allowed names are sorted for the same reason as the keys: a repeatable
                // message.
                std::sort(names.begin(), names.end());
                // With no declared properties the list in brackets is dropped, as it would be
                // empty.
                issues.push_back(names.empty() ? issue + "."
                                               : issue + " (allowed: " + join(names, ", ") + ").");
            } else if (additional && additional->objectValue()) {
                check(value, *additional, child, depth + 1);
            }
        }
    }

    // Runs one table of four bounds, where each predicate returns true when the bound is broken.
    // For exclusiveMinimum 0 and the value 0, 0 <= 0 holds, giving "must be greater than 0, got
    // 0."
    void checkNumber(double x, const JSONValue::Object &schema, const std::string &subject) {
        struct Rule {
            std::string_view key;
            std::string_view words;
            bool (*fails)(double value, double limit);
        };
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // can be a compile-time constant.
        static constexpr Rule rules[] = {
            {"minimum", " must be at least ", [](double v, double l) { return v < l; }},
            {"maximum", " must be at most ", [](double v, double l) { return v > l; }},
            {"exclusiveMinimum", " must be greater than ",
             [](double v, double l) { return v <= l; }},
            {"exclusiveMaximum", " must be less than ", [](double v, double l) { return v >= l; }},
        };
        for (const auto &rule : rules) {
            if (const auto limit = schemaNumber(schema, rule.key); limit && rule.fails(x, *limit)) {
                issues.push_back(subject + std::string(rule.words) + numberText(*limit) + ", got " +
                                 numberText(x) + ".");
            }
        }
    }

    void checkString(const std::string &text, const JSONValue::Object &schema,
                     const std::string &subject) {
        // Length is counted in characters by the same function that cutText uses, so a letter of
        // several bytes does not count once per byte.
        const auto length = static_cast<std::int64_t>(core::text::characterCount(text));
        if (const auto least = schemaInt(schema, "minLength"); least && length < *least) {
            // A minimum of 1 can only be missed by an empty string, which allows the plainer
            // wording.
            issues.push_back(
                *least == 1 ? subject + " must not be empty."
                            : subject + " must have at least " + core::numbers::decimal(*least) +
                                  " characters, got " + core::numbers::decimal(length) + ".");
        }
        if (const auto most = schemaInt(schema, "maxLength"); most && length > *most) {
            issues.push_back(subject + " must have at most " + core::numbers::decimal(*most) +
                             " characters, got " + core::numbers::decimal(length) + ".");
        }
    }
};

} // namespace

std::vector<std::string> issues(const core::JSONValue &value, const core::JSONValue &schema) {
    Checker checker;
    checker.check(value, schema, "", 0);
    // The list is a member, not a local variable, so without the explicit move the return would
    // copy it.
    return std::move(checker.issues);
}

void validate(const core::JSONValue &arguments, const core::ToolDefinition &definition) {
    // The walk alone would let a non-object through when the schema names no type, so the kind is
    // tested here first.
    if (arguments.kind() != Kind::object) {
        throw ToolError("Invalid arguments for " + definition.name +
                        ": the arguments must be a JSON object, got " + typeName(arguments) + ".");
    }
    const auto found = issues(arguments, definition.parameters);
    if (found.empty()) {
        return;
    }
    std::string message = "Invalid arguments for " + definition.name + ":";
    // The list can hold more than maxIssues entries, so the loop has two bounds. Nine issues give
    // eight lines and then "and 1 more"; eight give eight lines and no remainder.
    for (std::size_t i = 0; i < found.size() && i < maxIssues; ++i) {
        message += "\n- " + found[i];
    }
    if (found.size() > maxIssues) {
        // issueCap is one above maxIssues so that this remainder can be noticed at all. The number
        // covers the issues collected before the walk stopped.
        message += "\n- \u2026 and " + countText(found.size() - maxIssues) + " more";
    }
    message += "\nCorrect the arguments and call the tool again.";
    throw ToolError(std::move(message));
}

} // namespace zorva::agents::SchemaValidator
