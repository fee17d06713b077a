// A PDF's bytes as every reader of PDFs takes them: the text layer within limits, or a refusal.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Shared/PDFText.hpp"

#include <cstddef>
#include <cstdint>
#include <variant>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto read =
        ui::PDFText::read(std::span(data, size), {.characters = 2000, .pages = 4}, {});
    if (const auto *text = std::get_if<ui::PDFText::Text>(&read)) {
        if (!core::text::isValidUTF8(text->text) ||
            text->characters != core::text::characterCount(text->text)) {
            __builtin_trap();
        }
    }
    return 0;
}
