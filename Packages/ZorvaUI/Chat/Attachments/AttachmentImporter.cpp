#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentFile.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"
#include "ZorvaUI/Shared/FutureJob.hpp"
#include "ZorvaUI/Shared/ZorvaJPEGData.hpp"

#include <QByteArray>
#include <QMimeDatabase>
#include <QString>

#include <poppler-document.h>
#include <poppler-page.h>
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

enum class Family { image, pdf, text, other };

// Text-like by name when the type says nothing, compared lower-cased.
constexpr std::array<std::string_view, 24> textExtensions{
    "md", "markdown", "txt",  "csv", "json", "yaml", "yml", "toml", "log",  "swift", "py", "js",
    "ts", "tex",      "html", "css", "sql",  "sh",   "rs",  "go",   "java", "c",     "h",  "cpp"};

QByteArray viewOf(std::span<const std::uint8_t> data) {
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data.data()),
                                   static_cast<qsizetype>(data.size()));
}

bool isImage(const QMimeType &type) {
    const auto image = [](const QString &name) { return name.startsWith(u"image/"); };
    const QStringList ancestors = type.allAncestors();
    return type.isValid() &&
           (image(type.name()) || std::any_of(ancestors.begin(), ancestors.end(), image));
}

bool isPDF(const QMimeType &type) {
    return type.isValid() && type.inherits(QStringLiteral("application/pdf"));
}

bool isText(const QMimeType &type) {
    static const std::array<QString, 4> roots{
        QStringLiteral("text/plain"), QStringLiteral("application/json"),
        QStringLiteral("application/xml"), QStringLiteral("text/csv")};
    return type.isValid() && std::any_of(roots.begin(), roots.end(),
                                         [&](const QString &root) { return type.inherits(root); });
}

// The text after the last dot of the last path component; empty when there is none.
std::string_view extensionOf(std::string_view name) {
    const auto slash = name.rfind('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= base || dot + 1 == name.size()) {
        return {};
    }
    return name.substr(dot + 1);
}

Family familyOf(const QMimeType &type, std::string_view name) {
    if (isImage(type)) {
        return Family::image;
    }
    if (isPDF(type)) {
        return Family::pdf;
    }
    const std::string extension = core::text::lowercased(extensionOf(name));
    if (isText(type) ||
        (!extension.empty() && std::find(textExtensions.begin(), textExtensions.end(), extension) !=
                                   textExtensions.end())) {
        return Family::text;
    }
    return Family::other;
}

// The type of a file's bytes: by its name, and by its content when the name says nothing; a
// signature that shows an image or a PDF wins over a name that says otherwise.
QMimeType typeOfFile(const std::string &name, std::span<const std::uint8_t> data) {
    const QMimeDatabase types;
    const QByteArray bytes = viewOf(data);
    const QMimeType byName = types.mimeTypeForFileNameAndData(QString::fromStdString(name), bytes);
    const QMimeType byContent = types.mimeTypeForData(bytes);
    if ((isImage(byContent) || isPDF(byContent)) &&
        familyOf(byName, name) != familyOf(byContent, name)) {
        return byContent;
    }
    return byName;
}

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
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || scalar == 0x2028 ||
            scalar == 0x2029) {
            shown += ' ';
            continue;
        }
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
    std::string stem =
        extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return (stem.empty() ? std::string("image") : stem) + ".jpg";
}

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
    if (data.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        reinterpret_cast<const char *>(data.data()), static_cast<int>(data.size())));
    if (!document || document->is_locked()) {
        return std::nullopt;
    }
    std::string text;
    std::size_t characters = 0;
    const int pages = std::min(document->pages(), AttachmentImporter::maxPDFPages);
    for (int index = 0; index < pages; ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (page) {
            const auto utf8 = page->text().to_utf8();
            std::string_view pageText(utf8.data(), utf8.size());
            // The text layer ends each page with a line break and a form feed.
            while (pageText.ends_with('\f') || pageText.ends_with('\n')) {
                pageText.remove_suffix(1);
            }
            if (!pageText.empty()) {
                std::string piece(pageText);
                piece += "\n\n";
                // A piece ends in a line feed, after which characters always break, so the
                // counts of the pieces add up.
                characters += core::text::characterCount(piece);
                text += piece;
            }
        }
        if (characters > AttachmentImporter::maxExtractedCharacters) {
            break;
        }
    }
    return text;
}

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
                                          const std::stop_token &stop) {
    // A file name is bytes; one that is not UTF-8 is shown and stored repaired.
    const std::string name = core::text::repairedUTF8(file.filename().string());
    auto read = AttachmentFile::read(file, maxFileBytes, stop);
    if (const auto *refusal = std::get_if<AttachmentFile::Refusal>(&read)) {
        refuse(*refusal, name);
    }
    core::throwIfCancelled(stop);
    const auto &bytes = std::get<std::vector<std::uint8_t>>(read);
    return draft(bytes, name, typeOfFile(name, bytes));
}

AttachmentDraft AttachmentImporter::draft(std::span<const std::uint8_t> data,
                                          const std::string &name, const QMimeType &type) {
    if (data.size() > maxFileBytes) {
        throw ImportError::tooLarge(name);
    }
    switch (familyOf(type, name)) {
    case Family::image: {
        auto jpeg = downscaledJPEG(data, maxImagePixel, 0.82);
        if (!jpeg) {
            throw ImportError::unreadable(name);
        }
        return AttachmentDraft(AttachmentKind::image, jpegName(name), "image/jpeg",
                               std::move(*jpeg), std::nullopt);
    }
    case Family::pdf: {
        const auto text = pdfText(data);
        if (!text) {
            throw ImportError::unreadable(name);
        }
        return AttachmentDraft(AttachmentKind::pdf, name, "application/pdf",
                               std::vector<std::uint8_t>(data.begin(), data.end()), clip(*text));
    }
    case Family::text:
        return AttachmentDraft(AttachmentKind::text, name, "text/plain",
                               std::vector<std::uint8_t>(data.begin(), data.end()),
                               clip(decodedText(data)));
    case Family::other:
        break;
    }
    throw ImportError::unsupported(name);
}

QFuture<AttachmentDraft> AttachmentImporter::draftInBackground(RunnerScope &jobs,
                                                               std::filesystem::path file) {
    return runAsFuture<AttachmentDraft>(
        jobs, [file = std::move(file)] { return draft(file, std::stop_token()); });
}

QFuture<AttachmentDraft> AttachmentImporter::draftInBackground(RunnerScope &jobs,
                                                               std::vector<std::uint8_t> data,
                                                               std::string name, QMimeType type) {
    return runAsFuture<AttachmentDraft>(
        jobs, [data = std::move(data), name = std::move(name), type = std::move(type)] {
            return draft(data, name, type);
        });
}

std::optional<std::vector<std::uint8_t>>
AttachmentImporter::downscaledJPEG(std::span<const std::uint8_t> data, int maxPixel,
                                   double quality) {
    const auto image = ImageLoader::thumbnail(data, maxPixel);
    if (!image) {
        return std::nullopt;
    }
    // Transparency lies on white.
    return zorvaJPEGData(*image, quality);
}

std::string AttachmentImporter::clip(std::string_view text) {
    const std::string_view trimmed = core::text::trimmed(text);
    // Counted only as far as one character past the limit.
    std::size_t count = 0;
    if (trimmed.size() > maxExtractedCharacters) {
        core::text::forEachCharacter(
            trimmed, [&](std::string_view) { return ++count <= maxExtractedCharacters; });
    }
    if (count <= maxExtractedCharacters) {
        return std::string(trimmed);
    }
    std::array<char, 24> limit{};
    const auto written = std::to_chars(limit.begin(), limit.end(), maxExtractedCharacters).ptr;
    return std::string(core::text::prefix(trimmed, maxExtractedCharacters)) +
           "\n\n[The rest of this file was left out: it exceeds " +
           std::string(limit.begin(), written) + " characters.]";
}

} // namespace zorva::ui
