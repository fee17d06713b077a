/*
 * Turns a file, or bytes already in memory, into an attachment draft, or throws an ImportError
 * that carries a sentence for display. The file path goes through a bounded read and type
 * detection, then joins the in-memory path, where the size check and the choice by type family are
 * made. Images are replaced by the codec's JPEG, while PDFs and texts keep their bytes and gain a
 * clipped text. The background variants run the same two functions in a job that owns its input.
 */
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentFile.hpp"
#include "ZorvaUI/Shared/FileTypes.hpp"
#include "ZorvaUI/Shared/FutureJob.hpp"
#include "ZorvaUI/Shared/PDFText.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

namespace zorva::ui {
namespace {

using persistence::AttachmentDraft;
using persistence::AttachmentKind;
using ImportError = AttachmentImporter::ImportError;

using FileTypes::extensionOf;
using FileTypes::Family;
using FileTypes::familyOf;

// The name as the description shows it: control characters and line breaks as spaces, and a
// name with direction controls isolated, so it cannot reorder the sentence around it.
std::string shownName(const std::string &name) {
    std::string shown;
    bool directional = false;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 scalar = 0;
        // U8_NEXT moves the index past one whole sequence and gives a negative scalar for an
        // ill-formed one, which the test below then turns into a space.
        U8_NEXT(bytes, at, length, scalar);
        // Covers the control ranges below 0x20 and from 0x7F to 0x9F, plus the Unicode line and
        // paragraph separators. Each becomes its own space, so a carriage return with a line feed
        // gives two.
        if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || scalar == 0x2028 ||
            scalar == 0x2029) {
            shown += ' ';
            continue;
        }
        // Direction controls stay in the name; a single one is enough to have the whole name
        // wrapped in an isolate at the end.
        directional = directional || scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
                      (scalar >= 0x202A && scalar <= 0x202E) ||
                      (scalar >= 0x2066 && scalar <= 0x2069);
        shown.append(name, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
    return directional ? "\u2068" + shown + "\u2069" : shown;
}

// The last extension removed, "image" when nothing is left, then ".jpg".
std::string jpegName(const std::string &name) {
    const auto extension = extensionOf(name);
    // The extra 1 is the dot. For "photo.png" that is 9 - 3 - 1 = 5 bytes, "photo", and the result
    // is "photo.jpg".
    std::string stem =
        extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return (stem.empty() ? std::string("image") : stem) + ".jpg";
}

// Valid UTF-8 is kept, without its three-byte order mark. Anything else is read as Latin-1, where
// each byte stands for one character, so text in another encoding comes out with wrong characters
// rather than as an error.
std::string decodedText(std::span<const std::uint8_t> data) {
    std::string_view bytes(reinterpret_cast<const char *>(data.data()), data.size());
    if (core::text::isValidUTF8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.remove_prefix(3);
        }
        return std::string(bytes);
    }
    return core::text::fromLatin1(bytes);
}

// The text layer of the first pages; absent when the bytes open as no PDF or it is locked.
std::optional<std::string> pdfText(std::span<const std::uint8_t> data) {
    PDFText::Limits limits;
    limits.characters = AttachmentImporter::maxExtractedCharacters;
    limits.pages = AttachmentImporter::maxPDFPages;
    // A default stop token can never request a stop, so the page and character limits are what
    // bound this read.
    auto read = PDFText::read(data, limits, std::stop_token());
    if (auto *text = std::get_if<PDFText::Text>(&read)) {
        return std::move(text->text);
    }
    return std::nullopt;
}

// The unreadable case leaves the switch for the final throw, which also catches a value outside
// the enumeration, so the function keeps its promise not to return.
[[noreturn]] void refuse(AttachmentFile::Refusal refusal, const std::string &name) {
    switch (refusal) {
    case AttachmentFile::Refusal::notRegular:
        throw ImportError::unsupported(name);
    case AttachmentFile::Refusal::tooLarge:
        throw ImportError::tooLarge(name);
    case AttachmentFile::Refusal::unreadable:
        break;
    }
    throw ImportError::unreadable(name);
}

} // namespace

// ---- ImportError ----

AttachmentImporter::ImportError::ImportError(Case errorCase, std::string name)
    : m_case(errorCase)
    , m_name(std::move(name)) {
    // Each tail begins with the closing quotation mark, whose opening partner is added below. The
    // size is fixed text here and has to be changed together with maxFileBytes.
    std::string_view tail;
    switch (m_case) {
    case Case::tooLarge:
        tail = "\u201D is larger than 20 MB.";
        break;
    case Case::unreadable:
        tail = "\u201D could not be read.";
        break;
    case Case::unsupported:
        tail = "\u201D is not a supported file type. Images, PDFs and text files can be attached.";
        break;
    }
    // Built from m_name because the parameter has been moved from. The member keeps the name as
    // given; only the description uses the cleaned form.
    m_description = "\u201C" + shownName(m_name) + std::string(tail);
}

AttachmentImporter::ImportError AttachmentImporter::ImportError::tooLarge(std::string name) {
    return ImportError(Case::tooLarge, std::move(name));
}

AttachmentImporter::ImportError AttachmentImporter::ImportError::unreadable(std::string name) {
    return ImportError(Case::unreadable, std::move(name));
}

AttachmentImporter::ImportError AttachmentImporter::ImportError::unsupported(std::string name) {
    return ImportError(Case::unsupported, std::move(name));
}

// ---- AttachmentImporter ----

AttachmentDraft AttachmentImporter::draft(const std::filesystem::path &file,
                                          const std::stop_token &stop, const ImageCodec &images) {
    // A file name is bytes; one that is not UTF-8 is shown and stored repaired.
    const std::string name = core::text::repairedUTF8(file.filename().string());
    auto read = AttachmentFile::read(file, maxFileBytes, stop);
    if (const auto *refusal = std::get_if<AttachmentFile::Refusal>(&read)) {
        refuse(*refusal, name);
    }
    // Last point at which a stop takes effect: the overload called below takes no token, so a
    // conversion once begun runs to its end.
    core::throwIfCancelled(stop);
    const auto &bytes = std::get<std::vector<std::uint8_t>>(read);
    return draft(bytes, name, FileTypes::typeOf(name, bytes), images);
}

AttachmentDraft AttachmentImporter::draft(std::span<const std::uint8_t> data,
                                          const std::string &name, const QMimeType &type,
                                          const ImageCodec &images) {
    // Repeated here because bytes handed over directly have not passed the file reader's limit.
    if (data.size() > maxFileBytes) {
        throw ImportError::tooLarge(name);
    }
    switch (familyOf(type, name)) {
    case Family::image: {
        // The source bytes are not kept, so the name and the media type are changed to match the
        // codec's JPEG. A codec that returns nothing means the image is unreadable.
        auto jpeg = images(data, maxImagePixel, 0.82);
        if (!jpeg) {
            throw ImportError::unreadable(name);
        }
        return AttachmentDraft(AttachmentKind::image, jpegName(name), "image/jpeg",
                               std::move(*jpeg), std::nullopt);
    }
    case Family::pdf: {
        const auto text = pdfText(data);
        // Only an absent text refuses the file. A PDF that opens but yields an empty text is still
        // attached, with empty extracted text.
        if (!text) {
            throw ImportError::unreadable(name);
        }
        return AttachmentDraft(AttachmentKind::pdf, name, "application/pdf",
                               std::vector<std::uint8_t>(data.begin(), data.end()), clip(*text));
    }
    case Family::text:
        // The draft keeps the undecoded bytes next to the decoded text, so clipping shortens only
        // the text.
        return AttachmentDraft(AttachmentKind::text, name, "text/plain",
                               std::vector<std::uint8_t>(data.begin(), data.end()),
                               clip(decodedText(data)));
    case Family::other:
        break;
    }
    throw ImportError::unsupported(name);
}

QFuture<AttachmentDraft> AttachmentImporter::draftInBackground(RunnerScope &jobs,
                                                               std::filesystem::path file,
                                                               ImageCodec images) {
    // The path and the codec are moved into the job because it may run after this call has
    // returned. Its stop token is a default one, so the read is not cancelled through it.
    return runAsFuture<AttachmentDraft>(jobs, [file = std::move(file), images = std::move(images)] {
        return draft(file, std::stop_token(), images);
    });
}

QFuture<AttachmentDraft> AttachmentImporter::draftInBackground(RunnerScope &jobs,
                                                               std::vector<std::uint8_t> data,
                                                               std::string name, QMimeType type,
                                                               ImageCodec images) {
    // The job owns the bytes, which matters because draft() only views them through a span.
    return runAsFuture<AttachmentDraft>(
        jobs, [data = std::move(data), name = std::move(name), type = std::move(type),
               images = std::move(images)] { return draft(data, name, type, images); });
}

std::string AttachmentImporter::clip(std::string_view text) {
    const std::string_view trimmed = core::text::trimmed(text);
    // Counted only as far as one character past the limit.
    std::size_t count = 0;
    // A character takes at least one byte, so a text with no more bytes than the limit cannot
    // exceed it and the count stays 0. With a limit of 5, six two-byte characters are 12 bytes, so
    // they are counted; the callback returns false at the sixth, and 6 > 5 means the text is cut.
    if (trimmed.size() > maxExtractedCharacters) {
        core::text::forEachCharacter(
            trimmed, [&](std::string_view) { return ++count <= maxExtractedCharacters; });
    }
    if (count <= maxExtractedCharacters) {
        return std::string(trimmed);
    }
    // 24 characters hold any 64-bit number, which has at most 20 digits. to_chars writes no
    // terminator, so the string below is built up to the returned end.
    std::array<char, 24> limit{};
    const auto written = std::to_chars(limit.begin(), limit.end(), maxExtractedCharacters).ptr;
    // The note comes on top of the cut text, so a clipped result is longer than the limit itself.
    return std::string(core::text::prefix(trimmed, maxExtractedCharacters)) +
           "\n\n[The rest of this file was left out: it exceeds " +
           std::string(limit.begin(), written) + " characters.]";
}

} // namespace zorva::ui
