#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <QMimeType>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::ui {

// The indexable text of one picked file.
struct KnowledgeExtraction {
    // Stripped at both ends, at most maxCharacters characters.
    std::string text;
    // "pdf", "markdown", "source" or "text".
    std::string kind;
    // Of the UTF-8 bytes of `text`, 64 lower-case hexadecimal digits.
    std::string sha256;
    // The stripped text was longer than maxCharacters and was cut.
    bool truncated = false;

    static constexpr auto fields() {
        return std::tuple{core::field("text", &KnowledgeExtraction::text),
                          core::field("kind", &KnowledgeExtraction::kind),
                          core::field("sha256", &KnowledgeExtraction::sha256),
                          core::field("truncated", &KnowledgeExtraction::truncated)};
    }
    friend bool operator==(const KnowledgeExtraction &, const KnowledgeExtraction &) = default;
};

// Turns one picked file into the text Knowledge indexes, or refuses it with a
// KnowledgeImportError. Blocking: run it on a worker, one file at a time. Never runs text
// recognition.
namespace KnowledgeExtractor {

inline constexpr std::size_t maxFileBytes = 20'971'520;
inline constexpr std::size_t binaryProbeBytes = 4'096;
inline constexpr std::size_t maxCharacters = 4'000'000;
inline constexpr std::string_view pageSeparator = "\n\n";

// The whole extraction, reading included, in this order: a folder or an oversized file is
// refused before its bytes are read; an image by its type before anything else; a PDF through
// its text layer only; other files through the attachment importer's text test, then the
// zero-byte test. Throws KnowledgeImportError, or core::CancellationError when stop is
// requested (checked after the read and between PDF pages).
[[nodiscard]] KnowledgeExtraction extract(const std::filesystem::path &file,
                                          const std::stop_token &stop);

// The file's bytes and type; a followed link reads what it names.
struct File {
    std::vector<std::uint8_t> bytes;
    QMimeType type;
};
[[nodiscard]] File read(const std::filesystem::path &file, const std::stop_token &stop);

// The text layer, each non-empty page followed by two line feeds; reading stops once the text
// passes maxCharacters. May be empty.
[[nodiscard]] std::string pdfText(std::span<const std::uint8_t> data, const std::stop_token &stop);

} // namespace KnowledgeExtractor

} // namespace zorva::ui
