// Keeps raw numbers out of the layouts and corners of ZorvaDesign, ZorvaUI and the design
// gallery: every margin, gap and corner radius there is written from `ZorvaSpace` and
// `ZorvaRadius`, so that a change of rhythm is one change in the tokens. The check reads the
// sources themselves.
#include "TestPaths.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::design {
namespace {
namespace tokenUseTests {

namespace fs = std::filesystem;

// Scans C++ sources as plain text and reports sizes written as numbers where a spacing or radius
// token belongs. `codeOnly` first blanks comments and literals without moving anything. `findings`
// then walks the result word by word: for a call in `sizedCalls` it splits the arguments and looks
// for raw numbers in those that are sizes, and for a `constexpr` it compares the literal with the
// token values. One test pins these rules on short samples, and the other runs the same path over
// the package and gallery sources and fails with the full list of findings.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The text with comments and string and character literals blanked, lines kept in place.
std::string codeOnly(const std::string &text) {
    // Scanning reads `text` while blanking writes to `out`. Both keep the same length and
    // newlines, so an offset or line number found in the result holds for the source as well.
    std::string out = text;
    // The bound on `out.size()` is needed: an escape or an unclosed literal at the very end of the
    // text can put `to` past the last character.
    const auto blank = [&out](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.size(); ++k) {
            if (out[k] != '\n') {
                out[k] = ' ';
            }
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i);
            blank(i, end == std::string::npos ? text.size() : end);
            // Stops on the newline rather than after it, so the line break survives and the next
            // line is scanned as code.
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
                   (i == 0 || !isWordChar(text[i - 1]))) {
            const std::size_t open = text.find('(', i);
            // A raw string ends only at its own delimiter: for `R"x(a "b" c)x"` the text between
            // quote and parenthesis is `x`, so the closing mark is `)x"` and the inner quotes are
            // passed over. This branch has to come before the one for plain quotes, which would
            // stop at the first inner quote.
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
            blank(i, stop);
            i = stop;
        } else if (c == '"' ||
                   (c == '\'' &&
                    !(i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1])) != 0))) {
            // An apostrophe after a digit never gets here, because in `1'000` it separates digits
            // and opens no character literal.
            std::size_t k = i + 1;
            while (k < text.size() && text[k] != c && text[k] != '\n') {
                // A backslash takes the following character with it, so the escaped quote in
                // `"a\"b"` does not end the string.
                k += text[k] == '\\' ? 2 : 1;
            }
            // `k` stands on the closing quote, or on the newline when the literal is not closed on
            // its line; `blank` leaves that newline in place.
            blank(i, k + 1);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// The numeric literals of `text` that stand as a size of their own: not zero, not the half
// pixel a hairline is drawn on, and neither a factor nor a divisor (`height / 2`,
// `2 * ZorvaSpace::sm` say how a size follows another).
std::vector<std::string> rawNumbers(std::string_view text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool starts = std::isdigit(static_cast<unsigned char>(text[i])) != 0 ||
                            (text[i] == '.' && i + 1 < text.size() &&
                             std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0);
        // A digit inside a name is no literal: the 6 of `ZorvaSpace::s6` follows a word character
        // and is skipped.
        if (!starts || (i > 0 && (isWordChar(text[i - 1]) || text[i - 1] == '.'))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // Takes suffix, digit separators and a signed exponent as one literal, so `1e-3` is not
        // cut at its minus. The sign test can look at `end - 1` because the first character is a
        // digit or a dot and has already been accepted by the earlier conditions.
        while (end < text.size() &&
               (isWordChar(text[end]) || text[end] == '.' || text[end] == '\'' ||
                ((text[end] == '-' || text[end] == '+') &&
                 (text[end - 1] == 'e' || text[end - 1] == 'E')))) {
            ++end;
        }
        const std::string_view literal = text.substr(i, end - i);
        // The value is read from the leading digits and dots, so `0.5f` compares equal to 0.5 and
        // passes. A minus sign is not part of the literal either: `-0.5` passes the same way, and
        // `-8` is reported as 8.
        std::size_t digits = 0;
        while (digits < literal.size() &&
               (std::isdigit(static_cast<unsigned char>(literal[digits])) != 0 ||
                literal[digits] == '.')) {
            ++digits;
        }
        double value = 0;
        std::from_chars(literal.data(), literal.data() + digits, value);
        std::size_t before = i;
        while (before > 0 && text[before - 1] == ' ') {
            --before;
        }
        std::size_t after = end;
        while (after < text.size() && text[after] == ' ') {
            ++after;
        }
        // A slash counts only in front of the number. In `8 / 2` the 2 is a divisor and is
        // dropped, while the 8 is the size being divided and is reported. A star counts on either
        // side.
        const bool scale = (before > 0 && (text[before - 1] == '*' || text[before - 1] == '/')) ||
                           (after < text.size() && text[after] == '*');
        if (value != 0 && value != 0.5 && !scale) {
            found.emplace_back(literal);
        }
        i = end;
    }
    return found;
}

// Names are compared as whole words, without class or namespace. Indices in `sizes` count from
// zero: `{1, 2}` for `drawRoundedRect` checks the two radii and leaves the rectangle at 0 alone.
struct Call {
    std::string_view name;
    // The arguments that are sizes; empty: all of them.
    std::vector<std::size_t> sizes;
};

// Calls whose arguments (or the ones listed) are margins, gaps or corner radii.
const std::vector<Call> &sizedCalls() {
    // One static list, so that the `begin()` and `end()` a caller takes from separate calls belong
    // to the same vector.
    static const std::vector<Call> calls = {
        {"setContentsMargins", {}},
        {"setSpacing", {}},
        {"addSpacing", {}},
        {"insertSpacing", {1}},
        {"setHorizontalSpacing", {}},
        {"setVerticalSpacing", {}},
        {"pixels", {}},
        {"margins", {}},
        {"drawRoundedRect", {1, 2}},
        {"addRoundedRect", {1, 2}},
        {"continuousRoundedRect", {1}},
        {"paintContinuousRect", {2}},
        {"zorvaShadow", {2}},
        {"ZorvaCard", {0, 1}},
        // ZorvaUI's own layout helpers: a column or row with the gap (and side inset) given.
        {"column", {1, 2}},
        {"bare", {1}},
        {"messageCard", {2}},
        {"BlockList", {1}},
    };
    return calls;
}

// The top-level arguments of the call whose opening parenthesis is at `open`.
std::vector<std::string_view> arguments(std::string_view code, std::size_t open) {
    // The results are views into `code` and must not outlive it. `(16, f(1, 2))` gives `16` and `
    // f(1, 2)`, because the inner comma is met at depth 2.
    std::vector<std::string_view> out;
    int depth = 0;
    std::size_t start = open + 1;
    // Starts on the opening parenthesis itself, which raises the depth to 1; the matching bracket
    // brings it back to 0 and ends the last argument. Empty parentheses give one empty argument,
    // in which no number is found.
    for (std::size_t k = open; k < code.size(); ++k) {
        const char c = code[k];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                out.push_back(code.substr(start, k - start));
                return out;
            }
        } else if (c == ',' && depth == 1) {
            out.push_back(code.substr(start, k - start));
            start = k + 1;
        }
    }
    return out;
}

// Joins an argument spread over several lines into one for the message. It also strips the blanks
// around a constant's value, which `findings` needs to tell whether the whole value is one number.
std::string trimmed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n' || c == '\t') {
            out += ' ';
        } else if (!(c == ' ' && !out.empty() && out.back() == ' ')) {
            out += c;
        }
    }
    const auto first = out.find_first_not_of(' ');
    const auto last = out.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

std::size_t lineOf(std::string_view code, std::size_t at) {
    return static_cast<std::size_t>(std::count(code.begin(), code.begin() + at, '\n')) + 1;
}

// `name` is a copy so that it can be lowered in place: `rowGap` becomes `rowgap` and contains
// `gap`. The words themselves are not lowered and must be given in lower case.
bool containsAny(std::string name, std::initializer_list<std::string_view> words) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(words.begin(), words.end(), [&name](std::string_view word) {
        return name.find(word) != std::string::npos;
    });
}

// What `code` writes as a raw number where a token belongs, one line per finding: a sized call
// with a literal size, or a named spacing or radius constant that restates a token's value.
std::vector<std::string> findings(std::string_view code, const std::string &shown) {
    // The values come from the tokens, so the check follows when one changes, but a new token has
    // to be added here to be recognised. Keep the array length equal to the list: a shorter list
    // is filled up with zeros, and a constant of 0 would then count as restating a token.
    static const std::array<double, 15> spaceValues = {
        ZorvaSpace::xxs, ZorvaSpace::xs,   ZorvaSpace::sm,        ZorvaSpace::md,
        ZorvaSpace::lg,  ZorvaSpace::xl,   ZorvaSpace::xxl,       ZorvaSpace::xxxl,
        ZorvaSpace::hit, ZorvaSpace::icon, ZorvaSpace::iconSmall, ZorvaSpace::s6,
        ZorvaSpace::s10, ZorvaSpace::s14,  ZorvaSpace::page};
    static const std::array<double, 6> radiusValues = {ZorvaRadius::sm,     ZorvaRadius::md,
                                                       ZorvaRadius::lg,     ZorvaRadius::xl,
                                                       ZorvaRadius::bubble, ZorvaRadius::pill};
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < code.size()) {
        // Goes on only at the first character of a word, so a listed name inside a longer
        // identifier does not match.
        if (!isWordChar(code[i]) || (i > 0 && isWordChar(code[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < code.size() && isWordChar(code[end])) {
            ++end;
        }
        const std::string_view word = code.substr(i, end - i);
        std::size_t next = end;
        while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next])) != 0) {
            ++next;
        }
        const auto call = std::find_if(sizedCalls().begin(), sizedCalls().end(),
                                       [word](const Call &c) { return c.name == word; });
        if (call != sizedCalls().end() && next < code.size() && code[next] == '(') {
            const std::vector<std::string_view> args = arguments(code, next);
            for (std::size_t a = 0; a < args.size(); ++a) {
                const bool sized =
                    call->sizes.empty() ||
                    std::find(call->sizes.begin(), call->sizes.end(), a) != call->sizes.end();
                // One finding for each argument, however many numbers it holds: `setSpacing(stack
                // ? 2 : 8)` gives one, `setContentsMargins(16, 0, 16, 0)` gives two.
                if (sized && !rawNumbers(args[a]).empty()) {
                    out.push_back(shown + ":" + std::to_string(lineOf(code, i)) + ": " +
                                  std::string(word) + " takes " + trimmed(args[a]));
                }
            }
        } else if (word == "constexpr") {
            // `constexpr <type> <name> = <literal>;`
            const std::size_t assign = code.find_first_of("=;({", end);
            if (assign != std::string_view::npos && code[assign] == '=') {
                std::size_t nameEnd = assign;
                while (nameEnd > end && code[nameEnd - 1] == ' ') {
                    --nameEnd;
                }
                // Walks back from the `=` over the last word, so the type and any qualifiers
                // before the name need no parsing.
                std::size_t nameStart = nameEnd;
                while (nameStart > end && isWordChar(code[nameStart - 1])) {
                    --nameStart;
                }
                const std::string name(code.substr(nameStart, nameEnd - nameStart));
                const std::size_t semicolon = code.find(';', assign);
                const std::string value = trimmed(code.substr(assign + 1, semicolon - assign - 1));
                double number = 0;
                const auto [stop, error] =
                    std::from_chars(value.data(), value.data() + value.size(), number);
                // The number must use up the whole value. `design::pixels(ZorvaSpace::xxs)` fails
                // at its first letter and is left alone.
                const bool literal = error == std::errc() && stop == value.data() + value.size();
                // Radius words win over spacing words, so a name holding both is compared with the
                // radii alone.
                const bool radius = containsAny(name, {"radius", "corner"});
                const bool space =
                    !radius && containsAny(name, {"inset", "padding", "spacing", "gap", "margin"});
                const auto restates = [number](const auto &values) {
                    return std::find(values.begin(), values.end(), number) != values.end();
                };
                // Unlike a call argument, a constant is reported only when its value equals a
                // token: `cornerRadius = 12` is found, while `cornerRadius = 9` matches no radius
                // and passes.
                if (literal &&
                    ((radius && restates(radiusValues)) || (space && restates(spaceValues)))) {
                    out.push_back(shown + ":" + std::to_string(lineOf(code, i)) + ": " + name +
                                  " = " + value + " restates a token");
                }
            }
        }
        // Resumes after the word, not after the call, so calls nested in the arguments are checked
        // too. That is why `setSpacing(design::pixels(8))` gives two findings, one for each call.
        i = end;
    }
    return out;
}

TEST(TokenUse, FindsRawSizesAndLeavesTokensAndProportionsAlone) {
    struct Case {
        const char *code;
        std::size_t found;
    };
    // Each sample is paired with the number of findings it must give; a new rule or listed call
    // belongs here with a sample that is found and one that is not.
    const Case cases[] = {
        {"row->setSpacing(8);", 1},
        {"row->setSpacing(0);", 0},
        {"row->setSpacing(design::pixels(ZorvaSpace::sm));", 0},
        {"row->setSpacing(design::pixels(8));", 2},
        {"row->setSpacing(stack ? 2 : 8);", 1},
        {"row->setContentsMargins(16, 0, 16, 0);", 2},
        {"row->setContentsMargins(design::margins(ZorvaSpace::lg, 0));", 0},
        {"// row->setSpacing(8);\nrow->setSpacing(\"8\".size());", 0},
        {"path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);", 2},
        {"painter.drawRoundedRect(bounds, radius, radius);", 0},
        {"continuousRoundedRect(frame.adjusted(1, 1, -1, -1), frame.height() / 2);", 0},
        {"continuousRoundedRect(QRectF(rect()), 12);", 1},
        {"continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5);", 0},
        {"new design::ZorvaCard(16, 18, std::nullopt, page);", 2},
        {"new design::ZorvaCard(0, ZorvaRadius::lg, std::nullopt, page);", 0},
        {"constexpr double cornerRadius = 12;", 1},
        {"static constexpr int sidePadding = 16;", 1},
        {"constexpr double cornerRadius = 9;", 0},
        {"constexpr int verticalPadding = 11;", 0},
        {"constexpr int rowGap = design::pixels(ZorvaSpace::xxs);", 0},
        {"constexpr double cornerShare = 0.28;", 0},
        {"constexpr int maximumWidth = 16;", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Goes through `codeOnly` like the real scan, which is what makes the sample with a
        // comment and a string count 0.
        EXPECT_EQ(findings(codeOnly(c.code), "case").size(), c.found);
    }
}

TEST(TokenUse, LayoutsAndCornersTakeTheirSizesFromTheTokens) {
    const fs::path packages = testsupport::sourcePath("Packages");
    const fs::path tokens = packages / "ZorvaDesign" / "Tokens";
    std::vector<std::string> all;
    std::size_t files = 0;
    const auto scan = [&all, &files](const fs::path &path, const std::string &shown) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<std::string> found = findings(codeOnly(text.str()), shown);
        all.insert(all.end(), found.begin(), found.end());
        ++files;
    };
    for (const char *module : {"ZorvaDesign", "ZorvaUI"}) {
        for (const auto &entry : fs::recursive_directory_iterator(packages / module)) {
            const fs::path &path = entry.path();
            // The generic form has forward slashes on every platform, which the search for
            // `/Tests/` relies on. The path begins with the module name, so a `Tests` folder
            // directly under a module matches as well.
            const std::string relative = path.lexically_relative(packages).generic_string();
            // Tests may hold raw numbers, as the samples above do, and the two token headers are
            // where the numbers are defined.
            if (!entry.is_regular_file() ||
                (path.extension() != ".cpp" && path.extension() != ".hpp") ||
                relative.find("/Tests/") != std::string::npos ||
                path == tokens / "ZorvaSpace.hpp" || path == tokens / "ZorvaRadius.hpp") {
                continue;
            }
            scan(path, relative);
        }
    }
    // The design gallery shows the controls with the same rhythm.
    const fs::path gallery = packages.parent_path() / "App" / "Gallery";
    // Reads the files directly in the gallery folder and does not descend into subfolders, unlike
    // the walk over the modules.
    for (const auto &entry : fs::directory_iterator(gallery)) {
        const fs::path &path = entry.path();
        if (!entry.is_regular_file() ||
            (path.extension() != ".cpp" && path.extension() != ".hpp")) {
            continue;
        }
        scan(path, path.lexically_relative(packages.parent_path()).generic_string());
    }
    // Without this, a filter that skipped nearly every file would leave `all` empty and the test
    // would pass having checked nothing.
    EXPECT_GT(files, 100U);
    // Gathers every finding into one failure message, so a single run shows all the places to
    // change.
    std::string shown;
    for (const std::string &line : all) {
        shown += "\n  " + line;
    }
    EXPECT_TRUE(all.empty()) << all.size() << " raw sizes where a token belongs:" << shown;
}

} // namespace tokenUseTests
} // namespace
} // namespace zorva::design
