#pragma once

#include "ZorvaAgents/Tools/FileAccessing.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::ui {

// A file the user shared with an agent run, opened once when it was shared and read only
// through that descriptor afterwards, so no later rename or symbolic link redirects a read.
class SharedFile {
public:
    // Opens the file without blocking (a FIFO or device never waits) and keeps it when it is a
    // regular file; otherwise the message for the user naming it.
    [[nodiscard]] static std::variant<SharedFile, std::string>
    open(const std::filesystem::path &path);

    ~SharedFile();
    SharedFile(SharedFile &&other) noexcept;
    SharedFile &operator=(SharedFile &&other) noexcept;
    SharedFile(const SharedFile &) = delete;
    SharedFile &operator=(const SharedFile &) = delete;

    // The last path component at the time of sharing.
    [[nodiscard]] const std::string &name() const noexcept { return m_name; }
    [[nodiscard]] std::int64_t byteCount() const noexcept { return m_byteCount; }
    // A short name of the file's type, from its extension; absent when unknown.
    [[nodiscard]] const std::optional<std::string> &kind() const noexcept { return m_kind; }
    [[nodiscard]] int descriptor() const noexcept { return m_fd; }

private:
    SharedFile(int fd, std::string name, std::int64_t byteCount);

    int m_fd = -1;
    std::string m_name;
    std::int64_t m_byteCount = 0;
    std::optional<std::string> m_kind;
};

// Reads a shared file as text within a byte budget: plain text in UTF-8 or Latin-1, and the
// text layer of PDFs. Blocks while it reads. Refusals are ToolErrors that name the file.
namespace AgentFileReader {

// The most bytes of a PDF this reads: 20 MiB.
inline constexpr std::int64_t maxPDFBytes = 20 * 1'048'576;

[[nodiscard]] agents::FileText read(const SharedFile &file, std::int64_t maxBytes);
// Why the file can never be read, from its name and first bytes (a type that holds no text, a
// binary file), naming it; none when reading it may succeed.
[[nodiscard]] std::optional<std::string> refusalOf(const SharedFile &file);

// A group of the file types that can be read, as an open dialog lists them.
struct NameFilter {
    std::string title;
    // Lower case, without the dot.
    std::vector<std::string> extensions;
};
// Plain text, PDF, JSON, XML, comma-separated text and source code, from the type table.
[[nodiscard]] std::vector<NameFilter> nameFilters();
// UTF-8 when valid; when `cutMidCharacter`, UTF-8 without a character cut at the end; else
// Latin-1.
[[nodiscard]] std::string decode(std::string_view bytes, bool cutMidCharacter);

} // namespace AgentFileReader

// Saves a text the user placed: into the folder they chose, held open, under a name that passes
// the write_file rule again; written beside, flushed and renamed over the name, so a symbolic
// link there is replaced, never followed. Returns the name used; a ToolError otherwise.
namespace AgentFileSaver {

[[nodiscard]] std::string save(int folder, std::string_view fileName, std::string_view text);

} // namespace AgentFileSaver

} // namespace zorva::ui
