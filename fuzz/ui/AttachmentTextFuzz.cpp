// The attachment and knowledge text path: the input is a file's bytes and its last byte picks
// the file's name; the bytes are sniffed for their type, tested for text and decoded (a leading
// byte order mark dropped, Latin-1 where they are no UTF-8). A text attachment carries valid
// UTF-8 no longer than the importer's limit, and the file's own text after the mark when that is
// UTF-8 and was not cut; a knowledge extraction is valid UTF-8 within its limit, trimmed, of a
// known kind, hashed as it reads. Refusals are the readers' own errors.
#include "OffscreenGui.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Knowledge/KnowledgeExtractor.hpp"
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"
#include "ZorvaUI/Shared/FileTypes.hpp"
#include "catalog/PrivateFolder.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

using namespace zorva;
using ui::AttachmentImporter;
constexpr auto images = &ui::DesktopImageCodec::downscaledJPEG;
namespace text = core::text;

namespace {

constexpr std::array<const char *, 12> names{"notes.txt", "data.csv",     "README.md", "photo.png",
                                             "paper.pdf", "no-extension", "main.cpp",  "page.html",
                                             "list.json", "archive.zip",  "Makefile",  "shot.JPG"};

void checkDraft(const persistence::AttachmentDraft &draft, std::string_view bytes) {
    if (draft.kind != persistence::AttachmentKind::text || !draft.extractedText) {
        return;
    }
    const std::string &shown = *draft.extractedText;
    if (!text::isValidUTF8(shown) ||
        text::characterCount(shown) > AttachmentImporter::maxExtractedCharacters) {
        __builtin_trap();
    }
    std::string_view own = bytes;
    if (own.starts_with("\xEF\xBB\xBF")) {
        own.remove_prefix(3);
    }
    if (text::isValidUTF8(own) &&
        text::characterCount(own) < AttachmentImporter::maxExtractedCharacters &&
        own.find(shown) == std::string_view::npos) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string name = names[data[size - 1] % names.size()];
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    try {
        checkDraft(
            AttachmentImporter::draft(bytes, name, ui::FileTypes::typeOf(name, bytes), images),
            view);
    } catch (const AttachmentImporter::ImportError &) {
        // Refused with a sentence naming the file.
    }

    const auto file = fuzz::emptyPrivateFolder() / name;
    {
        std::ofstream out(file, std::ios::binary);
        out.write(view.data(), static_cast<std::streamsize>(view.size()));
    }
    try {
        checkDraft(AttachmentImporter::draft(file, {}, images), view);
    } catch (const AttachmentImporter::ImportError &) {
        // As above.
    }
    try {
        const auto extraction = ui::KnowledgeExtractor::extract(file, {});
        const auto count = text::characterCount(extraction.text);
        if (!text::isValidUTF8(extraction.text) || count > ui::KnowledgeExtractor::maxCharacters ||
            extraction.sha256 != persistence::Hashing::sha256(extraction.text) ||
            extraction.text != text::trimmed(extraction.text) ||
            (extraction.kind != "pdf" && extraction.kind != "markdown" &&
             extraction.kind != "source" && extraction.kind != "text")) {
            __builtin_trap();
        }
    } catch (const ui::KnowledgeImportError &) {
        // Refused: a folder, an image, a file of no text.
    }
    return 0;
}
