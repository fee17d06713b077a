#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stop_token>
#include <string>
#include <variant>

namespace zorva::ui {

// The text layer of a PDF's pages, for every reader of PDFs.
namespace PDFText {

// Where reading pages stops: after the page that takes the text past either count, or after
// the last page allowed. Each caller passes its own.
struct Limits {
    std::size_t characters = std::numeric_limits<std::size_t>::max();
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
    int pages = std::numeric_limits<int>::max();
};

enum class Refusal {
    // The bytes do not open as a PDF.
    unreadable,
    // It needs a password to open (an owner password alone still opens).
    locked,
};

struct Text {
    // Each page's text that is not empty, followed by two line feeds.
    std::string text;
    std::size_t characters = 0;
    // Pages were left unread because of the limits.
    bool cut = false;
};

// Page by page; throws core::CancellationError when stop is requested between pages.
[[nodiscard]] std::variant<Text, Refusal> read(std::span<const std::uint8_t> data,
                                               const Limits &limits, const std::stop_token &stop);

} // namespace PDFText

} // namespace zorva::ui
