#include "ZorvaPersistence/Support/CSVWriter.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <array>
#include <charconv>
#include <system_error>

namespace zorva::persistence::CSVWriter {
namespace {

constexpr std::string_view lineEnd = "\r\n";

// The whole text is one floating-point literal in C-library syntax. A literal beyond the range
// of a double (-1e999, 1e-400) is a number too, as the C conversion reads it (as infinity or
// zero), though parseDouble refuses it.
bool isNumber(std::string_view text) {
    if (core::numbers::parseDouble(text)) {
        return true;
    }
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        body.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        body.remove_prefix(2);
        format = std::chars_format::hex;
    }
    if (body.empty() || body.front() == '+' || body.front() == '-') {
        return false;
    }
    double value = 0;
    const char *end = body.data() + body.size();
    const auto result = std::from_chars(body.data(), end, value, format);
    return result.ec == std::errc::result_out_of_range && result.ptr == end;
}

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
        return !isNumber(value);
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
    if (!needsQuotes(text)) {
        return text;
    }
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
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
