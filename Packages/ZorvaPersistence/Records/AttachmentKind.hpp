#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// What an attached file is. Stored by its case name.
enum class AttachmentKind {
    image,
    pdf,
    text,
    file,
};

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::AttachmentKind> {
    using T = zorva::persistence::AttachmentKind;
    static constexpr std::array<std::pair<T, std::string_view>, 4> cases{{
        {T::image, "image"},
        {T::pdf, "pdf"},
        {T::text, "text"},
        {T::file, "file"},
    }};
};
