#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// The formats a user can export to; the stored name is the raw value ("markdown"), built back
// with core::fromRawValue.
enum class ExportFormat { json, csv, markdown };

// The file name extension of an export in this format ("md" for markdown).
[[nodiscard]] constexpr std::string_view fileExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::json:
        return "json";
    case ExportFormat::csv:
        return "csv";
    case ExportFormat::markdown:
        return "md";
    }
    return {};
}

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::ExportFormat> {
    using Format = zorva::persistence::ExportFormat;
    static constexpr std::array<std::pair<Format, std::string_view>, 3> cases{{
        {Format::json, "json"},
        {Format::csv, "csv"},
        {Format::markdown, "markdown"},
    }};
};
