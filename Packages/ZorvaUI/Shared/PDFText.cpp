/*
 * Turns the bytes of a PDF into one UTF-8 string through poppler, loading one page at a time and
 * checking the limits and the stop token before each. A refusal comes back as a value, while a
 * cancellation leaves as an exception.
 */
#include "ZorvaUI/Shared/PDFText.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>
#include <string_view>

namespace zorva::ui::PDFText {

std::variant<Text, Refusal> read(std::span<const std::uint8_t> data, const Limits &limits,
                                 const std::stop_token &stop) {
    // poppler takes the length as an int, so a larger size is refused before the cast below could
    // change it.
    if (data.empty() || data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Refusal::unreadable;
    }
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        reinterpret_cast<const char *>(data.data()), static_cast<int>(data.size())));
    if (!document) {
        return Refusal::unreadable;
    }
    if (document->is_locked()) {
        return Refusal::locked;
    }
    Text result;
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        // The counts may be met exactly: with a limit of 100 characters, a text of 100 reads one
        // more page and a text of 101 stops. Three pages under a page limit of 3 end the loop
        // first, so cut stays false.
        if (index >= limits.pages || result.characters > limits.characters ||
            result.text.size() > limits.bytes) {
            result.cut = true;
            break;
        }
        core::throwIfCancelled(stop);
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        // A page that fails to load is skipped but still uses up one of limits.pages.
        if (!page) {
            continue;
        }
        const auto utf8 = page->text().to_utf8();
        std::string_view pageText(utf8.data(), utf8.size());
        // The text layer ends each page with a line break and a form feed.
        while (pageText.ends_with('\f') || pageText.ends_with('\n')) {
            pageText.remove_suffix(1);
        }
        if (pageText.empty()) {
            continue;
        }
        const std::string piece = core::text::repairedUTF8(pageText) + "\n\n";
        // A piece ends in a line feed, after which characters always break, so the counts of
        // the pieces add up.
        result.characters += core::text::characterCount(piece);
        result.text += piece;
    }
    return result;
}

} // namespace zorva::ui::PDFText
