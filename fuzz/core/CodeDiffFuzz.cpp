// Two texts compared line by line, the first input byte choosing where the old text ends: the
// merged lines give back each side's lines in order (unchanged and removed the old ones,
// unchanged and added the new ones), numbered from 1 on their sides, with ids in order; an
// unchanged line is canonically the same on both sides but for trailing blanks, and the summary
// counts them.
#include "ZorvaCore/CodeDiff/CodeDiff.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CodeDiff = zorva::core::CodeDiff;

namespace {

// The lines as the comparison reads them: CR LF as LF, a final line feed ending the last line,
// trailing spaces and tabs left out of the comparison only.
std::vector<std::string> splitLines(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        plain += text[i];
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < plain.size()) {
        const auto end = plain.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(plain.substr(start));
            break;
        }
        lines.push_back(plain.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string_view withoutTrailingBlanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::size_t cut = input.empty() ? 0 : (data[0] * input.size()) / 255;
    const std::string_view oldText = input.substr(0, cut);
    const std::string_view newText = input.substr(cut);
    const auto lines = CodeDiff::lines(oldText, newText);
    const auto oldLines = splitLines(oldText);
    const auto newLines = splitLines(newText);

    std::size_t oldAt = 0;
    std::size_t newAt = 0;
    CodeDiff::Summary counted;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &line = lines[i];
        if (line.id != static_cast<std::int64_t>(i)) {
            __builtin_trap();
        }
        const bool onOld = line.kind != CodeDiff::Kind::added;
        const bool onNew = line.kind != CodeDiff::Kind::removed;
        if (onOld != line.oldNumber.has_value() || onNew != line.newNumber.has_value()) {
            __builtin_trap();
        }
        if (onOld) {
            if (oldAt >= oldLines.size() ||
                *line.oldNumber != static_cast<std::int64_t>(oldAt + 1)) {
                __builtin_trap();
            }
            const std::string_view shown =
                line.kind == CodeDiff::Kind::same ? std::string_view() : line.text;
            if (line.kind == CodeDiff::Kind::removed && shown != oldLines[oldAt]) {
                __builtin_trap();
            }
            ++oldAt;
        }
        if (onNew) {
            if (newAt >= newLines.size() ||
                *line.newNumber != static_cast<std::int64_t>(newAt + 1) ||
                line.text != newLines[newAt]) {
                __builtin_trap();
            }
            if (line.kind == CodeDiff::Kind::same &&
                !zorva::core::text::canonicallyEqual(withoutTrailingBlanks(oldLines[oldAt - 1]),
                                                     withoutTrailingBlanks(line.text))) {
                __builtin_trap(); // unchanged lines match but for trailing blanks
            }
            ++newAt;
        }
        switch (line.kind) {
        case CodeDiff::Kind::same:
            ++counted.unchanged;
            break;
        case CodeDiff::Kind::removed:
            ++counted.removed;
            break;
        case CodeDiff::Kind::added:
            ++counted.added;
            break;
        }
    }
    if (oldAt != oldLines.size() || newAt != newLines.size() ||
        CodeDiff::summary(lines) != counted) {
        __builtin_trap();
    }
    (void)counted.label();
    return 0;
}
