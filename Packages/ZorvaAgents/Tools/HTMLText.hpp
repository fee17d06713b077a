#pragma once

#include <optional>
#include <string>
#include <string_view>

// The readable text and the title of an HTML page, in one pass over its bytes: no document tree,
// no regular expressions. Malformed markup only yields less text.
namespace zorva::agents::HTMLText {

// Comments and the content of script, style and the like dropped; block tags as line breaks,
// list items as bullets; character references decoded and white space collapsed.
[[nodiscard]] std::string extract(std::string_view html);
// The first title element's text, at most 300 characters; absent when there is none or it is
// empty.
[[nodiscard]] std::optional<std::string> title(std::string_view html);
// Numeric references and the named ones of a small table; anything else stays as written.
[[nodiscard]] std::string decodeEntities(std::string_view text);
// Runs of spaces, tabs and no-break spaces as one space, runs of empty lines as one, none at
// either end.
[[nodiscard]] std::string collapse(std::string_view text);

} // namespace zorva::agents::HTMLText
