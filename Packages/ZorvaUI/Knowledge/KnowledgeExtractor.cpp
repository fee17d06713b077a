/*
 * Turns one picked file into trimmed, length-capped text with a kind and a digest, or throws on
 * the first reason to refuse it. The extraction reads the bytes once, then branches on the
 * detected type: PDFs go through their text layer, while other files must pass the importer's text
 * test and a search for zero bytes before being decoded. Both branches meet again for trimming,
 * counting, cutting and hashing. Refusals from the attachment and PDF helpers are translated here
 * into Knowledge's own error cases.
 */
#include "ZorvaUI/Knowledge/KnowledgeExtractor.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentFile.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"
#include "ZorvaUI/Shared/FileTypes.hpp"
#include "ZorvaUI/Shared/PDFText.hpp"

#include <algorithm>
#include <variant>

namespace zorva::ui::KnowledgeExtractor {
namespace {

using Case = KnowledgeImportError::Case;

[[noreturn]] void refuse(Case errorCase) {
    throw KnowledgeImportError(errorCase);
}

bool contains(std::span<const std::string_view> extensions, std::string_view extension) {
    // A name without an extension matches no list, whatever the list holds.
    return !extension.empty() &&
           std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::string kindOfText(const std::string &name, const QMimeType &type) {
    const std::string extension = FileTypes::lowercasedExtension(name);
    // Tested ahead of the MIME type, so a Markdown extension wins even where the type counts as
    // source code.
    if (contains(FileTypes::markdownExtensions, extension)) {
        return "markdown";
    }
    if (FileTypes::isSourceCode(type) || contains(FileTypes::sourceExtensions, extension)) {
        return "source";
    }
    return "text";
}

// What the attachment importer's text test says of the bytes; the draft itself is dropped.
// Images are refused before it, so the importer's image step is never reached: none is handed.
void passTextTest(std::span<const std::uint8_t> bytes, const std::string &name,
                  const QMimeType &type) {
    try {
        (void)AttachmentImporter::draft(bytes, name, type, ImageCodec());
    } catch (const AttachmentImporter::ImportError &error) {
        // The cases need no break because refuse never returns. Throwing from inside this handler
        // leaves the whole try statement, so the std::exception handler below does not catch the
        // new error and turn it into unreadable.
        switch (error.errorCase()) {
        case AttachmentImporter::ImportError::Case::tooLarge:
            refuse(Case::tooLarge);
        case AttachmentImporter::ImportError::Case::unsupported:
            refuse(Case::unsupported);
        case AttachmentImporter::ImportError::Case::unreadable:
            break;
        }
        refuse(Case::unreadable);
    } catch (const std::exception &) {
        refuse(Case::unreadable);
    }
}

std::string decodedText(std::span<const std::uint8_t> bytes) {
    const std::string_view view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // Bytes that are not valid UTF-8 are taken as Latin-1, where each byte is one character: a
    // lone E9 becomes "é". Decoding therefore never refuses a file.
    return core::text::isValidUTF8(view) ? std::string(view) : core::text::fromLatin1(view);
}

} // namespace

File read(const std::filesystem::path &file, const std::stop_token &stop) {
    // The opened file stands for the path's metadata: a link the user picked is followed, and
    // the read is bounded whatever the file does meanwhile.
    auto result = AttachmentFile::read(file, maxFileBytes, stop);
    if (const auto *refusal = std::get_if<AttachmentFile::Refusal>(&result)) {
        switch (*refusal) {
        case AttachmentFile::Refusal::notRegular:
            refuse(Case::folder);
        case AttachmentFile::Refusal::tooLarge:
            refuse(Case::tooLarge);
        case AttachmentFile::Refusal::unreadable:
            break;
        }
        refuse(Case::unreadable);
    }
    File picked{std::move(std::get<std::vector<std::uint8_t>>(result)), {}};
    // The bytes have already been moved out of the result, so the type has to be worked out from
    // picked.bytes.
    picked.type =
        FileTypes::typeOf(core::text::repairedUTF8(file.filename().string()), picked.bytes);
    return picked;
}

std::string pdfText(std::span<const std::uint8_t> data, const std::stop_token &stop) {
    PDFText::Limits limits;
    limits.characters = maxCharacters;
    auto result = PDFText::read(data, limits, stop);
    if (const auto *refusal = std::get_if<PDFText::Refusal>(&result)) {
        refuse(*refusal == PDFText::Refusal::locked ? Case::encryptedPDF : Case::unreadable);
    }
    // std::get yields a reference into the local variant, so without the move the return would
    // copy the whole text.
    return std::move(std::get<PDFText::Text>(result).text);
}

KnowledgeExtraction extract(const std::filesystem::path &file, const std::stop_token &stop) {
    const std::string name = core::text::repairedUTF8(file.filename().string());
    const File picked = read(file, stop);
    // A stop requested during the read ends here as a cancellation, before any type test can
    // report a refusal.
    core::throwIfCancelled(stop);
    if (FileTypes::isImage(picked.type)) {
        refuse(Case::image);
    }
    std::string text;
    std::string kind;
    if (FileTypes::isPDF(picked.type)) {
        text = pdfText(picked.bytes, stop);
        kind = "pdf";
    } else {
        passTextTest(picked.bytes, name, picked.type);
        // A file shorter than the probe is searched whole. In a longer one, a zero byte at offset
        // 4,096 or later does not count here.
        const std::span<const std::uint8_t> head(picked.bytes.data(),
                                                 std::min(picked.bytes.size(), binaryProbeBytes));
        if (std::find(head.begin(), head.end(), std::uint8_t{0}) != head.end()) {
            refuse(Case::unsupported);
        }
        text = decodedText(picked.bytes);
        kind = kindOfText(name, picked.type);
    }
    // A view into text, which must stay unchanged until the result has taken its own copy.
    const std::string_view stripped = core::text::trimmed(text);
    if (stripped.empty()) {
        // The same emptiness has two explanations: a PDF without a text layer, or a file holding
        // nothing but whitespace. It reads kind, so kind may be moved away only afterwards.
        refuse(kind == "pdf" ? Case::scannedPDF : Case::empty);
    }
    // Counted only as far as one character past the limit.
    std::size_t count = 0;
    // A character takes at least one byte, so text of at most 4,000,000 bytes cannot pass the
    // limit. Counting is then skipped, and count stays 0, which reads as not truncated. In longer
    // text the count stops at 4,000,001.
    if (stripped.size() > maxCharacters) {
        core::text::forEachCharacter(stripped,
                                     [&](std::string_view) { return ++count <= maxCharacters; });
    }
    KnowledgeExtraction extraction;
    extraction.truncated = count > maxCharacters;
    extraction.text =
        std::string(extraction.truncated ? core::text::prefix(stripped, maxCharacters) : stripped);
    extraction.kind = std::move(kind);
    // Hashed after trimming and cutting, so text files that differ only in surrounding whitespace,
    // or only past the limit, share a digest.
    extraction.sha256 = persistence::Hashing::sha256(extraction.text);
    return extraction;
}

} // namespace zorva::ui::KnowledgeExtractor
