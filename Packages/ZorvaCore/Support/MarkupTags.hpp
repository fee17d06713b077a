#pragma once

#include <string>
#include <string_view>

namespace zorva::core::markup {

// Outside text placed inside an element of a prompt must neither end that element early nor
// start a forged one: the "<" of anything that reads as an opening or closing tag of
// `tagName` (any letter case, white space allowed after "<" and around "/", the name not
// going on) is written as "&lt;", which a model still reads as the text. `tagName` is ASCII
// letters, digits, "-" and "_".
[[nodiscard]] std::string withoutTags(std::string_view text, std::string_view tagName);

} // namespace zorva::core::markup
