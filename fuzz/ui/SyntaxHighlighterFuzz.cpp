// Code blocks from model answers, in the language the first line names: the runs concatenate
// to the code, and lexing resumed at a line start agrees with lexing from the beginning.
#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace zorva::ui;

namespace {

std::vector<TokenKind> kinds(const std::vector<CodeToken> &tokens) {
    std::vector<TokenKind> out;
    for (const CodeToken &token : tokens) {
        out.insert(out.end(), token.text.size(), token.kind);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t line = input.find('\n');
    if (line == std::string_view::npos || line > 24) {
        return 0;
    }
    const std::optional<std::string> language =
        line == 0 ? std::nullopt : std::optional(std::string(input.substr(0, line)));
    const std::string_view code = input.substr(line + 1);
    const std::vector<CodeToken> tokens = SyntaxHighlighter::tokens(code, language);
    std::string joined;
    for (const CodeToken &token : tokens) {
        joined += token.text;
    }
    if (joined != code) {
        __builtin_trap();
    }
    // An edit kept the first `common` bytes: lex the prefix, then resume over the whole.
    const std::size_t common =
        code.empty() ? 0 : static_cast<unsigned char>(code[0]) * code.size() / 256;
    const auto earlier = SyntaxHighlighter::resume(code.substr(0, common), language, {}, 0);
    const auto resumed = SyntaxHighlighter::resume(code, language, earlier.lines, common);
    const std::vector<TokenKind> whole = kinds(tokens);
    const std::vector<TokenKind> tail = kinds(resumed.tokens);
    if (resumed.from > code.size() || resumed.from + tail.size() != whole.size() ||
        !std::equal(tail.begin(), tail.end(),
                    whole.begin() + static_cast<std::ptrdiff_t>(resumed.from))) {
        __builtin_trap();
    }
    return 0;
}
