/*
 * Defines how table cells are read as numbers, ordered and tested against a filter value. A cell
 * is first reduced to an OrderKey, and compare is just compareKeys on two fresh keys, so code that
 * keeps its keys gets the same order as code that compares cells directly. The filter test uses
 * that order for the four inequalities, but has its own rules for equality and for "contains".
 */
#include "ZorvaAgents/Tools/DataTransformValues.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cmath>

namespace zorva::agents::DataTransform {
namespace {

using core::JSONValue;

// Longer strings never stand for a number.
constexpr std::size_t longestNumericString = 32;

// Case folded and without diacritical marks, for "contains".
std::string folded(std::string_view text) {
    std::string out;
    core::text::appendFolded(out, text);
    return out;
}

} // namespace

// Strings count as numbers too, which lets CSV text such as " 42 " compare as 42. Text whose value
// saturates to infinity fails the finite check and is treated as plain text.
std::optional<double> numeric(const JSONValue &value) {
    if (value.kind() == JSONValue::Kind::number) {
        return value.doubleValue();
    }
    const auto *string = value.stringValue();
    if (!string || string->size() > longestNumericString) {
        return std::nullopt;
    }
    const auto number =
        core::numbers::parseDouble(core::text::trimmed(*string, core::text::TrimSet::blanks),
                                   core::numbers::OutOfRange::saturated);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return number;
}

OrderKey orderKey(const JSONValue &value) {
    if (value.isNull()) {
        return {true, std::nullopt, {}};
    }
    const std::string t = text(value);
    // ASCII text is already in NFC, so it skips the normalisation.
    return {false, numeric(value), core::text::isASCII(t) ? t : core::text::nfc(t)};
}

// Nulls sort after everything else and are equal to each other. Numbers are compared by value only
// if both sides have one: "9" comes before "10", but "9a" comes after "10" because that pair is
// compared as text.
int compareKeys(const OrderKey &a, const OrderKey &b) noexcept {
    if (a.nullish || b.nullish) {
        return a.nullish == b.nullish ? 0 : (a.nullish ? 1 : -1);
    }
    if (a.number && b.number) {
        return *a.number < *b.number ? -1 : (*b.number < *a.number ? 1 : 0);
    }
    const int order = a.text.compare(b.text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare(const JSONValue &a, const JSONValue &b) {
    return compareKeys(orderKey(a), orderKey(b));
}

// Null equals only null, so a null cell passes "!=" against 5 but fails every inequality and
// "contains". Equality goes by value when both sides are numeric, so "1.0" equals 1, and otherwise
// by canonical equivalence of the texts.
bool matches(const JSONValue &cell, std::string_view op, const JSONValue &value) {
    if (op == "==" || op == "!=") {
        bool equal = false;
        if (cell.isNull() || value.isNull()) {
            equal = cell.isNull() && value.isNull();
        } else if (const auto a = numeric(cell), b = numeric(value); a && b) {
            equal = *a == *b;
        } else {
            equal = core::text::canonicallyEqual(text(cell), text(value));
        }
        return op == "==" ? equal : !equal;
    }
    if (op == "contains") {
        if (cell.isNull()) {
            return false;
        }
        // An empty needle would be found in every cell, so it is made to match none.
        const std::string needle = folded(text(value));
        return !needle.empty() && folded(text(cell)).find(needle) != std::string::npos;
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        if (cell.isNull() || value.isNull()) {
            return false;
        }
        const int c = compare(cell, value);
        if (op == "<") {
            return c < 0;
        }
        if (op == "<=") {
            return c <= 0;
        }
        return op == ">" ? c > 0 : c >= 0;
    }
    // Reached only for an operator that none of the branches above handled; the quoted text is cut
    // short to keep the message small.
    throw ToolError("unknown operator \u201c" + std::string(core::text::prefix(op, 12)) +
                    "\u201d. Use ==, !=, <, <=, >, >= or contains.");
}

} // namespace zorva::agents::DataTransform
