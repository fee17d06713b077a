/*
 * Builds CSV text in layers: document() ends each line(), line() joins the results of field(), and
 * field() applies the formula guard and then the quoting. Header cells take the same path as
 * values. Callers pass raw text, since a value escaped beforehand would be escaped twice.
 */
#include "ZorvaPersistence/Support/CSVWriter.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <array>

namespace zorva::persistence::CSVWriter {
namespace {

constexpr std::string_view lineEnd = "\r\n";

// The first byte makes a value suspect and a successful parse as a number clears it: -12.5 passes,
// -A1 does not.
bool looksLikeFormula(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    switch (value.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        // Numbers such as -12.5 or +3 stay numbers.
        return !core::numbers::parseDouble(value, core::numbers::OutOfRange::saturated);
    default:
        return false;
    }
}

bool needsQuotes(std::string_view value) {
    if (value.find_first_of(",\"\n\r\v\f") != std::string_view::npos) {
        return true;
    }
    // Next line, line separator, paragraph separator.
    constexpr std::array<std::string_view, 3> breaks{"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    // Searched as whole sequences: in find_first_of their single bytes would also match parts of
    // other UTF-8 characters.
    for (const auto lineBreak : breaks) {
        if (value.find(lineBreak) != std::string_view::npos) {
            return true;
        }
    }
    return !value.empty() && (value.front() == ' ' || value.back() == ' ');
}

} // namespace

std::string field(std::string_view value) {
    std::string text;
    if (looksLikeFormula(value)) {
        text += '\'';
    }
    text += value;
    // Judged with the apostrophe in place, so both measures can apply: =A1,B1 becomes "'=A1,B1"
    // with the quotation marks outermost.
    if (!needsQuotes(text)) {
        return text;
    }
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    // Inner quotation marks are doubled: a"b becomes "a""b".
    for (const char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string line(std::span<const std::string> values) {
    std::string out;
    // A row without values gives an empty string, which document() still ends with CR LF.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += field(values[i]);
    }
    return out;
}

std::string document(std::span<const std::string> header,
                     std::span<const std::vector<std::string>> rows) {
    std::string out = line(header);
    out += lineEnd;
    for (const auto &row : rows) {
        out += line(row);
        out += lineEnd;
    }
    return out;
}

} // namespace zorva::persistence::CSVWriter
