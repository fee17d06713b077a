#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// Splits code into coloured runs with a small hand-written lexer: one grammar per language name,
// one left-to-right pass. Never fails; the runs' texts always concatenate to the input.
namespace zorva::ui {

enum class TokenKind {
    plain,
    keyword,
    string,
    comment,
    number,
    type,
    function,
    attribute,
    punctuation
};

struct CodeToken {
    std::string text;
    TokenKind kind = TokenKind::plain;

    static constexpr auto fields() {
        return std::tuple{core::field("text", &CodeToken::text),
                          core::field("kind", &CodeToken::kind)};
    }
    friend bool operator==(const CodeToken &a, const CodeToken &b) {
        return core::equalFields(a, b);
    }
};

namespace SyntaxHighlighter {

struct TransparentHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using KeywordSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;

struct Grammar {
    std::shared_ptr<const KeywordSet> keywords;
    std::vector<std::string> lineComments;
    std::optional<std::pair<std::string, std::string>> blockComment;
    std::vector<std::string> stringDelimiters;
    std::vector<std::string> multilineStrings;
    std::optional<char> attributePrefix;
    bool caseInsensitive = false;
    bool typesAreCapitalized = false;
};

// Code of this many UTF-8 bytes or more is left uncoloured.
inline constexpr std::size_t cutOff = 400'000;

// The grammar a fence's language name selects; none for plain-text names.
[[nodiscard]] std::optional<Grammar> grammar(const std::optional<std::string> &language);
[[nodiscard]] std::vector<CodeToken> tokens(std::string_view code,
                                            const std::optional<std::string> &language);

// Where the lexer stands at the start of a line: between tokens, or inside a comment or string
// carried on from an earlier line.
struct LineStart {
    enum class Mode : std::uint8_t { between, blockComment, multilineString, quotedString };
    std::size_t offset = 0; // in bytes; the character before it is a line break
    Mode mode = Mode::between;
    char delimiter = 0; // a string's opening character

    friend bool operator==(const LineStart &, const LineStart &) = default;
};
using LineStarts = std::vector<LineStart>;

// The tokens of `code` from byte `from` on, and every line start of `code`. When `continues`,
// the first token carries on the one running through `from`; otherwise a plain first token
// joins a plain run ending at `from`.
struct Resumed {
    std::size_t from = 0;
    bool continues = false;
    std::vector<CodeToken> tokens;
    LineStarts lines;
};

// Lexes `code` again from the last of `earlier`'s line starts within its first `common` bytes,
// which it shares with the text (same language) that `earlier` came from; from the beginning
// when there is none. Together with the earlier tokens before `from`, the same as `tokens`.
[[nodiscard]] Resumed resume(std::string_view code, const std::optional<std::string> &language,
                             const LineStarts &earlier, std::size_t common);

} // namespace SyntaxHighlighter

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::CodeToken> : zorva::core::FieldHash<zorva::ui::CodeToken> {};
