#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// One coloured run of a code block; the colour resolves at paint time, so a scheme change
// repaints without tokenising again. No colour means the text's own.
struct CodeRun {
    std::string text;
    std::optional<design::DynamicColor> color;

    friend bool operator==(const CodeRun &, const CodeRun &) = default;
};
using ColouredCode = std::vector<CodeRun>;

// Code coloured by token kind, cached by language and code: two blocks never share an entry
// unless their code is the same. The cache keeps at most `countLimit` entries and
// `byteBudget` bytes, dropping the oldest first. Code that grows from a recently coloured start
// is lexed again only from its first changed line.
class CodeHighlighting {
public:
    static constexpr std::size_t countLimit = 300;
    static constexpr std::size_t byteBudget = 64U << 20U;

    [[nodiscard]] static std::shared_ptr<const ColouredCode>
    attributed(std::string_view code, const std::optional<std::string> &language);

    // The same colouring made afresh, without the cache.
    [[nodiscard]] static ColouredCode coloured(std::string_view code,
                                               const std::optional<std::string> &language);

    [[nodiscard]] static std::size_t cachedCount();
    [[nodiscard]] static std::size_t cachedBytes();
};

} // namespace zorva::ui
