/*
 * Sorts files into image, PDF, text or other from a name and a MIME type, and looks up display
 * names by extension. For a file's bytes, typeOf() asks Qt's MIME database twice, by name and by
 * content, and uses familyOf() to see whether the two answers really disagree. The name lookups go
 * through extensionOf(), so they agree on what an extension is. The type tests follow the
 * inheritance in the MIME database rather than comparing names for equality. The tables and root
 * lists are constant, so no call affects a later one.
 */
#include "ZorvaUI/Shared/FileTypes.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <QByteArray>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace zorva::ui::FileTypes {
namespace {

// inherits() also holds for the root itself, so a root needs no separate comparison. An invalid
// type is false before a root is tried.
bool inheritsAny(const QMimeType &type, std::span<const QString> roots) {
    return type.isValid() && std::any_of(roots.begin(), roots.end(),
                                         [&](const QString &root) { return type.inherits(root); });
}

constexpr std::string_view plainTextFilter = "Plain text";
constexpr std::string_view sourceFilter = "Source code";

// namedType() scans this from the front and compares with a lower-cased extension, so an entry
// with a capital would never match and the first of two equal extensions would win. The size is
// written out: a 37th entry does not compile until it is raised. SVG is the one image marked
// readable, as its content is XML text.
constexpr std::array<NamedType, 36> named{{
    {"txt", "Plain Text", plainTextFilter, true},
    {"md", "Markdown Text", plainTextFilter, true},
    {"markdown", "Markdown Text", plainTextFilter, true},
    {"csv", "CSV Text", "Comma-separated text", true},
    {"json", "JSON", "JSON", true},
    {"xml", "XML Text", "XML", true},
    {"html", "HTML Text", sourceFilter, true},
    {"htm", "HTML Text", sourceFilter, true},
    {"c", "C Source", sourceFilter, true},
    {"h", "C Header", sourceFilter, true},
    {"cpp", "C++ Source", sourceFilter, true},
    {"hpp", "C++ Header", sourceFilter, true},
    {"py", "Python Script", sourceFilter, true},
    {"js", "JavaScript", sourceFilter, true},
    {"swift", "Swift Source", sourceFilter, true},
    {"rs", "Rust Source", sourceFilter, true},
    {"sh", "Shell Script", sourceFilter, true},
    {"yaml", "YAML", sourceFilter, true},
    {"yml", "YAML", sourceFilter, true},
    {"pdf", "PDF Document", "PDF", true},
    {"png", "PNG Image", {}, false},
    {"jpg", "JPEG Image", {}, false},
    {"jpeg", "JPEG Image", {}, false},
    {"gif", "GIF Image", {}, false},
    {"heic", "HEIC Image", {}, false},
    {"webp", "WebP Image", {}, false},
    {"svg", "SVG Image", {}, true},
    {"mp3", "MP3 Audio", {}, false},
    {"wav", "WAV Audio", {}, false},
    {"m4a", "MPEG-4 Audio", {}, false},
    {"mp4", "MPEG-4 Movie", {}, false},
    {"mov", "QuickTime Movie", {}, false},
    {"zip", "ZIP Archive", {}, false},
    {"gz", "Gzip Archive", {}, false},
    {"tar", "Tar Archive", {}, false},
    {"7z", "7-Zip Archive", {}, false},
}};

} // namespace

std::span<const NamedType> namedTypes() { return named; }

const NamedType *namedType(std::string_view name) {
    const std::string extension = lowercasedExtension(name);
    if (extension.empty()) {
        return nullptr;
    }
    const auto found = std::find_if(named.begin(), named.end(), [&](const NamedType &type) {
        return type.extension == extension;
    });
    // The pointer leads into the constant table, so the caller owns nothing and may keep it.
    return found == named.end() ? nullptr : &*found;
}

std::string_view extensionOf(std::string_view name) {
    const auto slash = name.rfind('/');
    // The index where the last path component starts: 0 without a slash.
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    // No extension in three cases: no dot at all, a last dot at or before the component's first
    // character, or a dot that ends the name. "a/.profile" has base 2 and dot 2, "v1.2/readme" has
    // base 5 and dot 2, and "notes." ends in its dot; each gives an empty view.
    if (dot == std::string_view::npos || dot <= base || dot + 1 == name.size()) {
        return {};
    }
    // Only the last extension counts: "a.tar.gz" gives "gz". The view points into the caller's
    // characters and must not outlive them.
    return name.substr(dot + 1);
}

std::string lowercasedExtension(std::string_view name) {
    return core::text::lowercased(extensionOf(name));
}

bool isImage(const QMimeType &type) {
    const auto image = [](const QString &name) { return name.startsWith(u"image/"); };
    // Images share no common root type to inherit from, so the "image/" prefix is looked for in
    // the type's own name and in those of its ancestors.
    const QStringList ancestors = type.allAncestors();
    return type.isValid() &&
           (image(type.name()) || std::any_of(ancestors.begin(), ancestors.end(), image));
}

bool isPDF(const QMimeType &type) {
    return type.isValid() && type.inherits(QStringLiteral("application/pdf"));
}

bool isText(const QMimeType &type) {
    // Built on the first call and reused, rather than making four strings for each type asked
    // about.
    static const std::array<QString, 4> roots{
        QStringLiteral("text/plain"), QStringLiteral("application/json"),
        QStringLiteral("application/xml"), QStringLiteral("text/csv")};
    return inheritsAny(type, roots);
}

// Separate from isText(), and not a part of familyOf(): a C source file is a kind of plain text,
// so both tests hold for it.
bool isSourceCode(const QMimeType &type) {
    // JavaScript is no root: JSON is a kind of it in the shared database, and it is data.
    static const std::array<QString, 15> roots{QStringLiteral("text/x-csrc"),
                                               QStringLiteral("text/x-chdr"),
                                               QStringLiteral("text/x-c++src"),
                                               QStringLiteral("text/x-c++hdr"),
                                               QStringLiteral("text/x-objcsrc"),
                                               QStringLiteral("text/x-python"),
                                               QStringLiteral("text/x-python3"),
                                               QStringLiteral("text/x-java"),
                                               QStringLiteral("text/x-go"),
                                               QStringLiteral("text/rust"),
                                               QStringLiteral("application/x-shellscript"),
                                               QStringLiteral("text/x-swift"),
                                               QStringLiteral("application/x-php"),
                                               QStringLiteral("application/x-ruby"),
                                               QStringLiteral("text/x-csharp")};
    return inheritsAny(type, roots);
}

// The order decides. SVG is an image type that also inherits XML, so asking isText() first would
// turn it into text.
Family familyOf(const QMimeType &type, std::string_view name) {
    if (isImage(type)) {
        return Family::image;
    }
    if (isPDF(type)) {
        return Family::pdf;
    }
    const std::string extension = lowercasedExtension(name);
    // The name is a second chance when the type is not text: "config.TOML" becomes "toml", which
    // is in textExtensions, so it counts as text even with an unknown type.
    if (isText(type) ||
        (!extension.empty() && std::find(textExtensions.begin(), textExtensions.end(), extension) !=
                                   textExtensions.end())) {
        return Family::text;
    }
    return Family::other;
}

QMimeType typeOf(const std::string &name, std::span<const std::uint8_t> data) {
    const QMimeDatabase types;
    // Wraps the caller's bytes without copying them, so this array must not be kept beyond the
    // call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data.data()),
                                                     static_cast<qsizetype>(data.size()));
    const QMimeType byName = types.mimeTypeForFileNameAndData(QString::fromStdString(name), bytes);
    const QMimeType byContent = types.mimeTypeForData(bytes);
    // Content wins only across families. PNG bytes whose name gives a text type compare image with
    // text, so the PNG type is returned; PNG bytes whose name gives the JPEG type are image on
    // both sides, so the name's type stays. The name cannot sway the content's side, because
    // familyOf() settles images and PDFs before it looks at the extension.
    if ((isImage(byContent) || isPDF(byContent)) &&
        familyOf(byName, name) != familyOf(byContent, name)) {
        return byContent;
    }
    return byName;
}

} // namespace zorva::ui::FileTypes
