/*
 * Reads shared files as text through the descriptor opened at sharing, and saves a proposed text
 * into a folder. SharedFile::open() yields the owner of one regular file; refusalOf() judges it by
 * its name and first bytes, and read() probes it again before fetching text within the budget.
 * PDFs go their own way through readPDF(). A refusal is thrown as a ToolError or, from open() and
 * refusalOf(), returned as a message.
 */
#include "ZorvaUI/Agents/AgentFileReader.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/DocumentTools.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Shared/FileTypes.hpp"
#include "ZorvaUI/Shared/PDFText.hpp"

#include <QMimeType>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Up to `count` bytes from the start of the file.
std::optional<std::string> readPrefix(int fd, std::size_t count) {
    // The buffer is taken at full size and cut at the end to what was read, so an empty file gives
    // an empty string and a failing read gives none.
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // pread() may return fewer bytes than asked, hence the loop. Its explicit offset leaves
        // the descriptor's position alone, so concurrent reads of one file do not shift each
        // other.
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
    // The size is taken now, not from byteCount(), since the file may have grown after sharing.
    // Exactly 20 * 1,048,576 = 20,971,520 bytes still passes, and the read below is capped at the
    // same number.
    if (::fstat(file.descriptor(), &info) == 0 && info.st_size > AgentFileReader::maxPDFBytes) {
        throw refusal(
            file.name(),
            "\u201D is larger than 20 MB, which is more than this tool reads from a PDF.");
    }
    const auto bytes = readPrefix(file.descriptor(), AgentFileReader::maxPDFBytes);
    if (!bytes) {
        throw refusal(file.name(), "\u201D could not be read as a PDF.");
    }
    // Pages are read until the text passes the budget, then cut to it.
    auto read = PDFText::read(
        std::span(reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size()),
        {.bytes = limit}, {});
    if (const auto *refused = std::get_if<PDFText::Refusal>(&read)) {
        throw refusal(file.name(),
                      *refused == PDFText::Refusal::locked
                          ? "\u201D is password-protected. Remove the password and share it again."
                          : "\u201D could not be read as a PDF.");
    }
    std::string text = std::move(std::get<PDFText::Text>(read).text);
    if (core::text::trimmed(text).empty()) {
        throw refusal(file.name(), "\u201D has no text layer: it is probably a scan. This tool "
                                   "does not recognise text in images.");
    }
    const bool truncated = text.size() > limit;
    if (truncated) {
        // The cut can split a character: with limit 4, "ab€" (5 bytes) keeps two of the three
        // bytes of "€", and decode() drops bytes from the end until "ab" is valid.
        text = AgentFileReader::decode(std::string_view(text).substr(0, limit), true);
    }
    return {std::move(text), truncated};
}

// What the name and the first bytes say of a shared file, by the rule of every reader: its
// name, unless the bytes show an image or a PDF.
struct Probe {
    FileTypes::Family family = FileTypes::Family::other;
    // Worth reading as text: not a PDF, an image (but SVG) or a type named as unreadable.
    bool text = false;
    // The first bytes hold a NUL.
    bool binary = false;
};

Probe probed(const SharedFile &file) {
    const auto head = readPrefix(file.descriptor(), binaryProbeBytes);
    const QMimeType type = FileTypes::typeOf(
        file.name(),
        head ? std::span(reinterpret_cast<const std::uint8_t *>(head->data()), head->size())
             : std::span<const std::uint8_t>());
    Probe probe;
    probe.family = FileTypes::familyOf(type, file.name());
    // A name the table does not know gives null, which does not by itself count against the file:
    // an unknown extension is still tried as text.
    const auto *named = FileTypes::namedType(file.name());
    // Of the images only SVG is text.
    probe.text = probe.family != FileTypes::Family::pdf && !(named && !named->readable) &&
                 !(probe.family == FileTypes::Family::image &&
                   !type.inherits(QStringLiteral("image/svg+xml")));
    probe.binary = head && head->find('\0') != std::string::npos;
    return probe;
}

} // namespace

// ---- SharedFile ----

std::variant<SharedFile, std::string> SharedFile::open(const std::filesystem::path &path) {
    const std::string name = path.filename().string();
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return "\u201C" + name + "\u201D could not be opened. It may have been moved or deleted.";
    }
    struct stat info {};
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // will be read.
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
    // From here the object owns the descriptor. Moving it into the variant leaves -1 in the
    // temporary, whose destructor then closes nothing.
    return SharedFile(fd, name, static_cast<std::int64_t>(info.st_size));
}

SharedFile::SharedFile(int fd, std::string name, std::int64_t byteCount)
    : m_fd(fd)
    , m_name(std::move(name))
    , m_byteCount(byteCount) {
    if (const auto *type = FileTypes::namedType(m_name)) {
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
    // Without this test a move onto itself would close the descriptor and then store its number
    // again.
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

std::vector<NameFilter> nameFilters() {
    std::vector<NameFilter> filters;
    for (const std::string_view title :
         {std::string_view("Plain text"), std::string_view("PDF"), std::string_view("JSON"),
          std::string_view("XML"), std::string_view("Comma-separated text"),
          std::string_view("Source code")}) {
        NameFilter filter{std::string(title), {}};
        for (const auto &type : FileTypes::namedTypes()) {
            if (type.filter == title) {
                filter.extensions.emplace_back(type.extension);
            }
        }
        std::sort(filter.extensions.begin(), filter.extensions.end());
        filters.push_back(std::move(filter));
    }
    return filters;
}

FileText read(const SharedFile &file, std::int64_t maxBytes) {
    // A budget of zero or less becomes 1; a negative one would otherwise turn into a huge unsigned
    // number.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 1));
    const Probe probe = probed(file);
    if (probe.family == FileTypes::Family::pdf) {
        return readPDF(file, limit);
    }
    if (!probe.text) {
        throw refusal(file.name(), onlyText);
    }
    // One byte beyond the budget tells whether the file goes on: with limit 10, a 10-byte file
    // gives 10 and is whole, while a 25-byte one gives 11 and is cut to 10.
    auto bytes = readPrefix(file.descriptor(), limit + 1);
    if (!bytes || bytes->empty()) {
        throw refusal(file.name(), "\u201D could not be read.");
    }
    const bool truncated = bytes->size() > limit;
    bytes->resize(std::min(bytes->size(), limit));
    // Without a NUL, find() returns npos, the largest value, and the test is false. A NUL at
    // offset 4,095 refuses the file; one at 4,096 does not.
    if (bytes->find('\0') < binaryProbeBytes) {
        throw refusal(file.name(), "\u201D looks like a binary file. Only text, Markdown, source "
                                   "files and PDFs with a text layer can be read.");
    }
    return {decode(*bytes, truncated), truncated};
}

std::optional<std::string> refusalOf(const SharedFile &file) {
    const Probe probe = probed(file);
    // A password or a missing text layer shows only when readPDF() parses the file, so neither is
    // refused here. The NUL test is skipped because a PDF may well hold such bytes.
    if (probe.family == FileTypes::Family::pdf) {
        return std::nullopt;
    }
    if (!probe.text || probe.binary) {
        return "\u201C" + file.name() + std::string(onlyText);
    }
    return std::nullopt;
}

} // namespace AgentFileReader

// ---- AgentFileSaver ----

namespace AgentFileSaver {

std::string save(int folder, std::string_view fileName, std::string_view text) {
    // Outside the try, so the ToolError of validate() reaches the caller with its own reason;
    // below, a filesystem error is replaced by a general message.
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
