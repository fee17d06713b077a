#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// Reading the files of a model folder, which come from outside: every file is read with a size
// bound, so a folder can never make the runtime allocate without limit.
namespace zorva::local::modelfolder {

// Configuration files (config.json, tokenizer_config.json, chat templates).
inline constexpr std::size_t maxConfigBytes = std::size_t{64} << 20;
// tokenizer.json (the largest vocabularies are a few tens of megabytes).
inline constexpr std::size_t maxTokenizerBytes = std::size_t{512} << 20;

// The whole regular file, or absent when it is missing, unreadable, not a regular file or
// larger than `maxBytes`.
[[nodiscard]] std::optional<std::string> readFile(const std::filesystem::path &path,
                                                  std::size_t maxBytes);

} // namespace zorva::local::modelfolder
