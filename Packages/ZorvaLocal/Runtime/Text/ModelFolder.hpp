#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Reading the files of a model folder, which come from outside: every file is opened relative to
// its folder's descriptor without following a symbolic link, so that a folder can never make the
// runtime read another of the user's files, and read with a size bound, so that it can never
// make the runtime allocate without limit.
namespace zorva::local::modelfolder {

// Configuration files (config.json, tokenizer_config.json, chat templates).
inline constexpr std::size_t maxConfigBytes = std::size_t{64} << 20;
// tokenizer.json (the largest vocabularies are a few tens of megabytes).
inline constexpr std::size_t maxTokenizerBytes = std::size_t{512} << 20;

// An open file descriptor, closed with the value.
class FileHandle {
public:
    explicit FileHandle(int fd) noexcept
        : m_fd(fd) {}
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle();

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }

private:
    int m_fd;
};

// Opens `path`, a file directly in a model folder, for reading: relative to the folder's
// descriptor and never through a symbolic link. Invalid on failure, with errno set (ELOOP for a
// symbolic link).
[[nodiscard]] FileHandle openFile(const std::filesystem::path &path);

// Whether `path` itself is a symbolic link.
[[nodiscard]] bool isLink(const std::filesystem::path &path);

// The sentence that refuses a file of a model folder that is a symbolic link.
[[nodiscard]] std::string linkRefusal(std::string_view name);

// The whole regular file, or absent when it is missing, unreadable, a symbolic link, not a
// regular file or larger than `maxBytes`.
[[nodiscard]] std::optional<std::string> readFile(const std::filesystem::path &path,
                                                  std::size_t maxBytes);

} // namespace zorva::local::modelfolder
