#include "ZorvaUI/Agents/AgentFileReader.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/DocumentTools.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {

using agents::FileText;
using agents::ToolError;

constexpr std::size_t binaryProbeBytes = 4'096;
constexpr std::string_view onlyText =
    "\u201D is not a text file. Only text, Markdown, source files and PDFs with a text layer can "
    "be read.";

// "“name” …": a refusal that names the file.
ToolError refusal(std::string_view name, std::string_view tail) {
    return ToolError("\u201C" + std::string(name) + std::string(tail));
}

enum class Family { text, pdf, media, archive };

struct TypeInfo {
    Family family;
    std::string_view kind;
};

// What a file-name extension says about the content.
std::optional<TypeInfo> typeOf(std::string_view name) {
    static const std::map<std::string, TypeInfo, std::less<>> byExtension{
        {"txt", {Family::text, "Plain Text"}},
        {"md", {Family::text, "Markdown Text"}},
        {"markdown", {Family::text, "Markdown Text"}},
        {"csv", {Family::text, "CSV Text"}},
        {"json", {Family::text, "JSON"}},
        {"xml", {Family::text, "XML Text"}},
        {"html", {Family::text, "HTML Text"}},
        {"htm", {Family::text, "HTML Text"}},
        {"c", {Family::text, "C Source"}},
        {"h", {Family::text, "C Header"}},
        {"cpp", {Family::text, "C++ Source"}},
        {"hpp", {Family::text, "C++ Header"}},
        {"py", {Family::text, "Python Script"}},
        {"js", {Family::text, "JavaScript"}},
        {"swift", {Family::text, "Swift Source"}},
        {"rs", {Family::text, "Rust Source"}},
        {"sh", {Family::text, "Shell Script"}},
        {"yaml", {Family::text, "YAML"}},
        {"yml", {Family::text, "YAML"}},
        {"pdf", {Family::pdf, "PDF Document"}},
        {"png", {Family::media, "PNG Image"}},
        {"jpg", {Family::media, "JPEG Image"}},
        {"jpeg", {Family::media, "JPEG Image"}},
        {"gif", {Family::media, "GIF Image"}},
        {"heic", {Family::media, "HEIC Image"}},
        {"webp", {Family::media, "WebP Image"}},
        {"svg", {Family::text, "SVG Image"}},
        {"mp3", {Family::media, "MP3 Audio"}},
        {"wav", {Family::media, "WAV Audio"}},
        {"m4a", {Family::media, "MPEG-4 Audio"}},
        {"mp4", {Family::media, "MPEG-4 Movie"}},
        {"mov", {Family::media, "QuickTime Movie"}},
        {"zip", {Family::archive, "ZIP Archive"}},
        {"gz", {Family::archive, "Gzip Archive"}},
        {"tar", {Family::archive, "Tar Archive"}},
        {"7z", {Family::archive, "7-Zip Archive"}},
    };
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return std::nullopt;
    }
    const auto found = byExtension.find(core::text::lowercased(name.substr(dot + 1)));
    if (found == byExtension.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Up to `count` bytes from the start of the file.
std::optional<std::string> readPrefix(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

FileText readPDF(const SharedFile &file, std::size_t limit) {
    struct stat info {};
    if (::fstat(file.descriptor(), &info) == 0 && info.st_size > AgentFileReader::maxPDFBytes) {
        throw refusal(
            file.name(),
            "\u201D is larger than 20 MB, which is more than this tool reads from a PDF.");
    }
    const auto bytes = readPrefix(file.descriptor(), AgentFileReader::maxPDFBytes);
    std::vector<char> data(bytes ? bytes->begin() : std::string::const_iterator(),
                           bytes ? bytes->end() : std::string::const_iterator());
    std::unique_ptr<poppler::document> document(
        bytes && !data.empty() ? poppler::document::load_from_data(&data) : nullptr);
    if (!document) {
        throw refusal(file.name(), "\u201D could not be read as a PDF.");
    }
    if (document->is_locked()) {
        throw refusal(file.name(), "\u201D is password-protected. Remove the password in Files "
                                   "and share it again.");
    }
    std::string text;
    bool truncated = false;
    for (int index = 0; index < document->pages(); ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            continue;
        }
        const auto utf8 = page->text().to_utf8();
        if (utf8.empty()) {
            continue;
        }
        const std::string piece = std::string(utf8.begin(), utf8.end()) + "\n\n";
        if (text.size() + piece.size() > limit) {
            if (limit > text.size()) {
                text += AgentFileReader::decode(
                    std::string_view(piece).substr(0, limit - text.size()), true);
            }
            truncated = true;
            break;
        }
        text += piece;
    }
    if (core::text::trimmed(text).empty()) {
        throw refusal(file.name(), "\u201D has no text layer: it is probably a scan. This tool "
                                   "does not recognise text in images.");
    }
    return {std::move(text), truncated};
}

} // namespace

// ---- SharedFile ----

std::variant<SharedFile, std::string> SharedFile::open(const std::filesystem::path &path) {
    const std::string name = path.filename().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return "\u201C" + name + "\u201D could not be opened. It may have been moved or deleted.";
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (!statted) {
            return "\u201C" + name +
                   "\u201D could not be opened. It may have been moved or deleted.";
        }
        // A pipe, socket or device is refused for what it is.
        return "\u201C" + name +
               (S_ISDIR(info.st_mode) ? "\u201D is a folder. Share individual files."
                                      : "\u201D is not a regular file. Share ordinary files.");
    }
    return SharedFile(fd, name, static_cast<std::int64_t>(info.st_size));
}

SharedFile::SharedFile(int fd, std::string name, std::int64_t byteCount)
    : m_fd(fd)
    , m_name(std::move(name))
    , m_byteCount(byteCount) {
    if (const auto type = typeOf(m_name)) {
        m_kind = std::string(type->kind);
    }
}

SharedFile::~SharedFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

SharedFile::SharedFile(SharedFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_name(std::move(other.m_name))
    , m_byteCount(other.m_byteCount)
    , m_kind(std::move(other.m_kind)) {}

SharedFile &SharedFile::operator=(SharedFile &&other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_name = std::move(other.m_name);
        m_byteCount = other.m_byteCount;
        m_kind = std::move(other.m_kind);
    }
    return *this;
}

// ---- AgentFileReader ----

namespace AgentFileReader {

std::string decode(std::string_view bytes, bool cutMidCharacter) {
    if (core::text::isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    if (cutMidCharacter) {
        for (std::size_t n = 1; n <= 3 && n < bytes.size(); ++n) {
            const auto shorter = bytes.substr(0, bytes.size() - n);
            if (core::text::isValidUTF8(shorter)) {
                return std::string(shorter);
            }
        }
    }
    return core::text::fromLatin1(bytes);
}

FileText read(const SharedFile &file, std::int64_t maxBytes) {
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 1));
    const auto type = typeOf(file.name());
    if (type && type->family == Family::pdf) {
        return readPDF(file, limit);
    }
    if (type && (type->family == Family::media || type->family == Family::archive)) {
        throw refusal(file.name(), onlyText);
    }
    auto bytes = readPrefix(file.descriptor(), limit + 1);
    if (!bytes || bytes->empty()) {
        throw refusal(file.name(), "\u201D could not be read.");
    }
    const bool truncated = bytes->size() > limit;
    bytes->resize(std::min(bytes->size(), limit));
    if (bytes->find('\0') < binaryProbeBytes) {
        throw refusal(file.name(), "\u201D looks like a binary file. Only text, Markdown, source "
                                   "files and PDFs with a text layer can be read.");
    }
    return {decode(*bytes, truncated), truncated};
}

} // namespace AgentFileReader

// ---- AgentFileSaver ----

namespace AgentFileSaver {

std::string save(int folder, std::string_view fileName, std::string_view text) {
    const auto name = agents::WriteFileTool::validate(fileName);
    try {
        core::writeFileAtomically(
            folder, name,
            std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), 0644);
    } catch (const std::filesystem::filesystem_error &) {
        throw ToolError("The file could not be saved to the place you chose.");
    }
    return name;
}

} // namespace AgentFileSaver

} // namespace zorva::ui
