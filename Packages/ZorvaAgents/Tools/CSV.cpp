/*
 * Reads delimited text into records of string fields and writes such records back. The reader has
 * two states, inside and outside quotes, with a step function for each that consumes at least one
 * byte and returns the next index. Bytes gather in a field, fields in a record and records in the
 * result, while a line counter serves the error messages. The writing side puts quotes around
 * fields whose delimiters, quotes or line breaks the reader would otherwise take as structure.
 */
#include "ZorvaAgents/Tools/CSV.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

namespace zorva::agents::CSV {
namespace {

using core::numbers::decimal;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// An empty delimiter would match everywhere; it stands for the comma.
std::string_view orComma(std::string_view delimiter) noexcept {
    return delimiter.empty() ? std::string_view(",") : delimiter;
}

// The length of the line break at `i` (CR LF is one), or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) noexcept {
    if (text[i] == '\n') {
        return 1;
    }
    if (text[i] == '\r') {
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    }
    return 0;
}

// Good for a single read(), which moves the records out. It keeps views of the text and delimiter,
// so both must outlive it.
class Reader {
public:
    Reader(std::string_view text, std::string_view delimiter, std::size_t maxRows)
        : m_text(text)
        , m_delimiter(orComma(delimiter))
        , m_maxRows(maxRows) {}

    std::vector<std::vector<std::string>> read() {
        // Left in place, the mark would join the first field and keep an opening quote there from
        // being recognised.
        std::size_t i = m_text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
        while (i < m_text.size()) {
            i = m_inQuotes ? quoted(i) : unquoted(i);
        }
        if (m_inQuotes) {
            throw ToolError("CSV error: a quoted field that starts on or before line " +
                            decimal(static_cast<std::int64_t>(m_line)) + " is never closed.");
        }
        // Stores a last line that has no line break; after a final break there is nothing left to
        // add.
        endRecord();
        return std::move(m_records);
    }

private:
    std::size_t quoted(std::size_t i) {
        const char c = m_text[i];
        if (c == '"') {
            // A doubled quote stands for one, so “"a""b"” reads as a"b; the look-ahead must come
            // before the field is closed.
            if (i + 1 < m_text.size() && m_text[i + 1] == '"') {
                m_field += '"';
                return i + 2;
            }
            m_inQuotes = false;
            m_closed = true;
            return i + 1;
        }
        // A line break inside quotes is kept as written, CR LF included, and still counts as a
        // line.
        if (const auto breakLength = lineBreakAt(m_text, i)) {
            ++m_line;
            m_field.append(m_text.substr(i, breakLength));
            return i + breakLength;
        }
        m_field += c;
        return i + 1;
    }

    std::size_t unquoted(std::size_t i) {
        // Compared as a whole, because a delimiter may be longer than one byte.
        if (m_text.substr(i).starts_with(m_delimiter)) {
            endField();
            return i + m_delimiter.size();
        }
        if (const auto breakLength = lineBreakAt(m_text, i)) {
            ++m_line;
            endRecord();
            return i + breakLength;
        }
        // After a closing quote only a delimiter or a line break may follow, and both were handled
        // above.
        if (m_closed) {
            throw ToolError("CSV error on line " + decimal(static_cast<std::int64_t>(m_line)) +
                            ": unexpected \u201c" +
                            std::string(core::text::prefix(m_text.substr(i), 1)) +
                            "\u201d after a closing quote. Quotes inside a quoted field must be "
                            "doubled.");
        }
        // A quote opens a quoted field only at its start; in a"b it is an ordinary character.
        if (m_text[i] == '"' && m_field.empty()) {
            m_quoted = true;
            m_inQuotes = true;
            return i + 1;
        }
        m_field += m_text[i];
        return i + 1;
    }

    void endField() {
        m_record.push_back(std::move(m_field));
        m_field.clear();
        m_quoted = false;
        m_closed = false;
    }

    // Records the current line unless it was empty.
    void endRecord() {
        // “a,” gives two fields, as the comma has already stored one and the empty rest is added
        // here. A line holding just "" counts through m_quoted, while a blank line leaves no
        // record.
        if (!m_record.empty() || !m_field.empty() || m_quoted) {
            endField();
            const std::size_t width = m_record.size();
            m_records.push_back(std::move(m_record));
            m_record = {};
            m_record.reserve(width);
            // One record beyond m_maxRows is accepted: with 2, three records pass and the fourth
            // throws.
            if (m_records.size() > m_maxRows + 1) {
                throw ToolError("The CSV has more than " +
                                decimal(static_cast<std::int64_t>(m_maxRows)) +
                                " rows; reduce the input.");
            }
        }
        m_field.clear();
        m_quoted = false;
        m_closed = false;
    }

    std::string_view m_text;
    std::string_view m_delimiter;
    std::size_t m_maxRows;
    std::vector<std::vector<std::string>> m_records;
    std::vector<std::string> m_record;
    std::string m_field;
    bool m_quoted = false;   // the current field began with a quote
    bool m_inQuotes = false; // inside that quote
    bool m_closed = false;   // its closing quote was the last character read
    std::size_t m_line = 1;
};

// The delimiter must not be empty, since an empty one is found in every field and would quote them
// all; callers pass it through orComma first.
void appendEscaped(std::string &out, std::string_view field, std::string_view delimiter) {
    // Spaces at either end are quoted as well, so that a reader which trims bare fields keeps
    // them.
    const bool needsQuotes = field.find(delimiter) != std::string_view::npos ||
                             field.find_first_of("\"\r\n") != std::string_view::npos ||
                             (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!needsQuotes) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

} // namespace

std::vector<std::vector<std::string>> parse(std::string_view text, std::string_view delimiter,
                                            std::size_t maxRows) {
    return Reader(text, delimiter, maxRows).read();
}

std::string escape(std::string_view field, std::string_view delimiter) {
    std::string out;
    appendEscaped(out, field, orComma(delimiter));
    return out;
}

void appendLine(std::string &out, const std::vector<std::string> &fields,
                std::string_view delimiter) {
    delimiter = orComma(delimiter);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += delimiter;
        }
        appendEscaped(out, fields[i], delimiter);
    }
}

std::string write(const std::vector<std::vector<std::string>> &lines, std::string_view delimiter) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break goes between lines, so the text does not end in one.
        if (i > 0) {
            out += "\r\n";
        }
        appendLine(out, lines[i], delimiter);
    }
    return out;
}

} // namespace zorva::agents::CSV
