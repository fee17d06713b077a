#pragma once

#include <QMimeType>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorva::ui {

// What a file the user picked holds, by one rule for every reader: its name says, unless its
// content's signature shows an image or a PDF, which wins over a name that says otherwise.
namespace FileTypes {

enum class Family { image, pdf, text, other };

// Text-like by name when the type says nothing (the attachment importer's table), lower case.
inline constexpr std::array<std::string_view, 24> textExtensions{
    "md", "markdown", "txt",  "csv", "json", "yaml", "yml", "toml", "log",  "swift", "py", "js",
    "ts", "tex",      "html", "css", "sql",  "sh",   "rs",  "go",   "java", "c",     "h",  "cpp"};

// Whose text counts as source code in Knowledge, lower case.
inline constexpr std::array<std::string_view, 28> sourceExtensions{
    "swift", "py",   "js", "ts", "tsx", "jsx", "java",  "kt",  "c",  "h",
    "cpp",   "hpp",  "m",  "mm", "rs",  "go",  "rb",    "php", "sh", "sql",
    "css",   "html", "r",  "jl", "lua", "cs",  "scala", "tex"};

// Markdown by name, lower case.
inline constexpr std::array<std::string_view, 2> markdownExtensions{"md", "markdown"};

// The file types an agent's file reader names, by lower-case extension.
struct NamedType {
    std::string_view extension;
    // A short name of the type, shown with a shared file.
    std::string_view kind;
    // The open dialog's group listing it; empty for none.
    std::string_view filter;
    // Its content is text (a PDF counts as text).
    bool readable;
};
[[nodiscard]] std::span<const NamedType> namedTypes();
// The named type of the last path component's extension; null when there is none.
[[nodiscard]] const NamedType *namedType(std::string_view name);

// The text after the last dot of the last path component; empty when there is none.
[[nodiscard]] std::string_view extensionOf(std::string_view name);
// Lower-cased extensionOf().
[[nodiscard]] std::string lowercasedExtension(std::string_view name);

[[nodiscard]] bool isImage(const QMimeType &type);
[[nodiscard]] bool isPDF(const QMimeType &type);
// Plain text, JSON, XML or comma-separated text, or a kind of one of them.
[[nodiscard]] bool isText(const QMimeType &type);
// A source-code type of the shared MIME database.
[[nodiscard]] bool isSourceCode(const QMimeType &type);

// Image, PDF, text (by type or by the text extensions) or other.
[[nodiscard]] Family familyOf(const QMimeType &type, std::string_view name);

// The type of a file's bytes under its name, by the rule above.
[[nodiscard]] QMimeType typeOf(const std::string &name, std::span<const std::uint8_t> data);

} // namespace FileTypes

} // namespace zorva::ui
