#pragma once

#include "ZorvaUI/Markdown/Math/MathList.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorva::ui::math {

// Why a source is not in the accepted subset, and where (a byte offset).
class MathParseError : public std::runtime_error {
public:
    MathParseError(const std::string &message, std::size_t offset)
        : std::runtime_error(message)
        , m_offset(offset) {}

    [[nodiscard]] std::size_t offset() const { return m_offset; }

private:
    std::size_t m_offset;
};

// Parses the LaTeX math subset that answers use into a math list. Nothing is expanded: there
// are no macros, groups and environments nest at most `maximumDepth` deep, and anything
// outside the subset throws MathParseError.
class TexParser {
public:
    static constexpr int maximumDepth = 24;

    [[nodiscard]] static MathList parse(std::string_view source);
};

} // namespace zorva::ui::math
